// The two buffer managers of the engine.
#include "Graphics/BufferManager.h"

template class CBufferManager<IDirect3DIndexBuffer9*, D3DFORMAT, 1000000, 40000>;
template class CBufferManager<IDirect3DVertexBuffer9*, DWORD, 0xFFFFFFFFu, 5000>;
