// Assembling a shader file from main storage.
#include "Nature/NatureShaders.h"

#include <cstring>

#include "Storage/Storage.h"

// Reads one shader source from storage into memory, assembles it with D3DX and reports a missing,
// failed or assembled result; the file handle and the message buffer are given back before that
// result is decided.
ShaderFileResult AssembleShaderFile(const std::string& file, ID3DXBuffer** code, std::string* errors)
{
    *code = nullptr;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* handle = storage->OpenFile(file.c_str());
    if (!handle)
        return ShaderFileResult::Missing;
    std::string text(handle->GetSize(), '\0');
    if (!text.empty())
        handle->Read(text.data(), static_cast<uint32_t>(text.size()));
    storage->CloseFile(handle);
    ID3DXBuffer* messages = nullptr;
    const HRESULT hr =
        D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, code, &messages);
    std::string message;
    if (messages && messages->GetBufferSize() > 0) {
        const char* p = static_cast<const char*>(messages->GetBufferPointer());
        // The length is capped by the buffer size, so text without a terminating zero is not read
        // past its end.
        message.assign(p, strnlen(p, messages->GetBufferSize()));
    }
    if (messages)
        messages->Release();
    // A success code without a buffer counts as failure too, so Assembled means that *code is not
    // null.
    if (FAILED(hr) || !*code) {
        if (*code)
            (*code)->Release();
        *code = nullptr;
        // The assembler may fail without a word; the log still says so.
        *errors = message.empty() ? "(no error text from the assembler)" : message;
        return ShaderFileResult::Failed;
    }
    return ShaderFileResult::Assembled;
}
