// The `gl` backend: draws. Render and sampler states, vertex input by
// semantic, fixed-function programs by key and their uniforms.
#include "gl/backend.h"

#include "d3d9/device.h"
#include "gl/programcache.h"
#include "gl/shaders.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace d3d9gl {

namespace {

// Turns a Direct3D 9 draw call, with the device state behind it, into OpenGL calls. Draw leads: it
// binds the targets, resolves the vertex elements, fills the vertex array, picks a program
// (generated from fixed-function keys, or bound by m_shaders), applies render and sampler states,
// issues the draw and marks the written surfaces. Vertex setup has to come before the draw,
// because it leaves the ring positions of caller-supplied vertices and indices in members that the
// draw reads. Attributes, samplers, uniforms and programs are compared with what was last sent, so
// code that changes the same GL objects elsewhere has to keep those caches true.
float AsFloat(DWORD bits)
{
    // Direct3D passes float states as the bits of a DWORD, so the bits are copied, not converted:
    // 0x3F800000 becomes 1.0f, where a cast would give 1065353216.0f. Going through memcpy keeps
    // clear of the aliasing rules.
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Unpacks a D3DCOLOR, which holds alpha in its top byte and blue in its lowest, into the red,
// green, blue, alpha order GL takes. 0x80FF0000 gives 1, 0, 0 and 128/255, about 0.502. The alpha
// shift needs no mask because DWORD is unsigned and 32 bits wide.
void ColorFloats(DWORD c, float out[4])
{
    out[0] = float((c >> 16) & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float(c & 0xFF) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
}

// D3DCMP_ALWAYS has no case of its own: it falls to the default together with values outside the
// enumeration, so an unknown function lets the test pass.
GLenum CompareFunc(DWORD f)
{
    switch (f) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

// The names cross over here. GL's plain INCR and DECR clamp at the ends of the range, so they
// stand for Direct3D's SAT operations, while Direct3D's plain INCR and DECR wrap round and need
// GL's _WRAP forms. KEEP and unknown values share the default.
GLenum StencilOp(DWORD op)
{
    switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

// Translates a single factor. The BOTH factors have no case, since BlendPair takes them out when
// they arrive as the source; values without a case become GL_ONE.
GLenum BlendFactor(DWORD b)
{
    switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}

// BOTHSRCALPHA and BOTHINVSRCALPHA set both factors from the source one.
void BlendPair(DWORD src, DWORD dst, GLenum* s, GLenum* d)
{
    // In the two BOTH cases dst is ignored. With BOTHSRCALPHA as the source, a destination of
    // D3DBLEND_ZERO still ends up as GL_ONE_MINUS_SRC_ALPHA.
    if (src == D3DBLEND_BOTHSRCALPHA) {
        *s = GL_SRC_ALPHA;
        *d = GL_ONE_MINUS_SRC_ALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
        *s = GL_ONE_MINUS_SRC_ALPHA;
        *d = GL_SRC_ALPHA;
    } else {
        *s = BlendFactor(src);
        *d = BlendFactor(dst);
    }
}

// Both APIs define SUBTRACT as source minus destination and the reverse form as destination minus
// source, so the names map straight across. Addition is also the answer for values outside the
// enumeration.
GLenum BlendEquation(DWORD op)
{
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

// CLAMP becomes CLAMP_TO_EDGE so that the border colour does not bleed into edge texels; the
// border is read in BORDER mode. Wrapping is the fallback for unknown modes.
GLenum AddressMode(DWORD a)
{
    switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
    }
}

// Triangle lists and unknown types share the default. The GL mode is paired in Draw with a vertex
// or index count, not with the primitive count.
GLenum PrimitiveMode(D3DPRIMITIVETYPE t)
{
    switch (t) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
    }
}

// The format arguments of glVertexArrayAttribFormat. A size of 0 marks a declaration type with no
// GL counterpart here, and SetUpVertexInput leaves such an element out.
struct AttribFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
};

AttribFormat FormatOf(BYTE type)
{
    switch (type) {
    case D3DDECLTYPE_FLOAT1: return {1, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT2: return {2, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT3: return {3, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT4: return {4, GL_FLOAT, GL_FALSE};
    // GL_BGRA in the size field makes GL read four bytes in blue, green, red, alpha order, which
    // is how a D3DCOLOR lies in little-endian memory. GL accepts it for bytes only when they are
    // normalized, so the three values belong together.
    case D3DDECLTYPE_D3DCOLOR: return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case D3DDECLTYPE_UBYTE4: return {4, GL_UNSIGNED_BYTE, GL_FALSE};
    case D3DDECLTYPE_SHORT2: return {2, GL_SHORT, GL_FALSE};
    case D3DDECLTYPE_SHORT4: return {4, GL_SHORT, GL_FALSE};
    case D3DDECLTYPE_UBYTE4N: return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case D3DDECLTYPE_SHORT2N: return {2, GL_SHORT, GL_TRUE};
    case D3DDECLTYPE_SHORT4N: return {4, GL_SHORT, GL_TRUE};
    case D3DDECLTYPE_USHORT2N: return {2, GL_UNSIGNED_SHORT, GL_TRUE};
    case D3DDECLTYPE_USHORT4N: return {4, GL_UNSIGNED_SHORT, GL_TRUE};
    // GL's packed 10-10-10-2 types demand a size of 4 even though Direct3D counts three
    // components, so w is filled from the top two bits. UDEC3 stays unnormalized and reaches the
    // shader as 0 to 1023; DEC3N is scaled to the range -1 to 1.
    case D3DDECLTYPE_UDEC3: return {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE};
    case D3DDECLTYPE_DEC3N: return {4, GL_INT_2_10_10_10_REV, GL_TRUE};
    case D3DDECLTYPE_FLOAT16_2: return {2, GL_HALF_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT16_4: return {4, GL_HALF_FLOAT, GL_FALSE};
    default: return {0, 0, GL_FALSE};
    }
}

// The number of components Direct3D sees in a type, used for the texture coordinate sizes in the
// vertex key. It differs from FormatOf on purpose: the packed UDEC3 and DEC3N count as 3 here
// though GL fetches 4, and D3DCOLOR counts as 4 where FormatOf says GL_BGRA.
int ComponentCount(BYTE type)
{
    switch (type) {
    case D3DDECLTYPE_FLOAT1: return 1;
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_FLOAT16_2: return 2;
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N: return 3;
    default: return 4;
    }
}

// Row-vector 4x4 matrices as Direct3D keeps them.
struct Mat {
    // Indexed as row, then column, with the translation in row 3. The floats are uploaded without
    // transposing, so GLSL takes the rows for columns, and matrix times column vector there equals
    // row vector times matrix here.
    float m[4][4];
};
Mat ToMat(const D3DMATRIX& d)
{
    Mat r;
    std::memcpy(r.m, &d, sizeof r.m);
    return r;
}
// With row vectors the left matrix is applied first, so world followed by view is Mul(world,
// view). The result has to start at zero because the inner loop adds into it.
Mat Mul(const Mat& a, const Mat& b)
{
    Mat r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

}  // namespace

// Direct3D samples pixels at integer coordinates, GL at half-integers, so
// geometry moves by half a pixel. The vertex stages then turn clip space
// upside down (y = -y) under GL's lower-left window origin: rows land where
// Direct3D puts them, and GL's own tie rule, applied exactly to the snapped
// coordinates, gives pixel centres on shared edges and vertices to the
// triangle Direct3D's top-left rule names (an upper-left origin turns that
// rule upside down for level edges, and no sub-pixel nudge can set it right
// at vertices and on sloped edges as well).
const float kPixelShiftX = 0.5f;
const float kPixelShiftY = 0.5f;

// Bytes an element takes in a vertex, used by ElementsFromFvf to place the next one. The default
// of 4 covers D3DCOLOR, UBYTE4, the two-component 16-bit types and the packed ones, so a new type
// of another size needs its own case.
UINT ElementSize(BYTE type)
{
    switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4: return 8;
    default: return 4;
    }
}

// Derives the element list from a flexible vertex format, with everything in stream 0. The format
// fixes the order of the parts in memory, and offsets add up as parts are added, so the order of
// the add calls is the layout. XYZ with a normal and one two-float coordinate set gives offsets 0,
// 12 and 24, for a vertex of 32 bytes.
std::vector<VertexElement> ElementsFromFvf(DWORD fvf)
{
    std::vector<VertexElement> out;
    UINT offset = 0;
    auto add = [&](BYTE type, BYTE usage, BYTE index) {
        out.push_back({0, offset, type, usage, index});
        offset += ElementSize(type);
    };
    const DWORD pos = fvf & D3DFVF_POSITION_MASK;
    // These two positions are four floats wide and are matched before the general branch, which
    // adds a three-float position. POSITIONT is what later makes BuildFixedKeys treat the vertices
    // as already transformed.
    if (pos == D3DFVF_XYZRHW)
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
    else if (pos == D3DFVF_XYZW)
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
    else if (pos != 0) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        int betas = pos >= D3DFVF_XYZB1 && pos <= D3DFVF_XYZB5 ? int(pos - D3DFVF_XYZ) / 2 : 0;
        bool lastIndices = betas > 0 && (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR));
        const int weights = betas - (lastIndices ? 1 : 0);
        if (weights > 0)
            add(BYTE(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
        if (lastIndices)
            add((fvf & D3DFVF_LASTBETA_D3DCOLOR) ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_UBYTE4,
                D3DDECLUSAGE_BLENDINDICES, 0);
    }
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (fvf & D3DFVF_PSIZE)
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    // Specular is colour index 1, and the index is what tells it from diffuse when attribute
    // locations and key bits are chosen.
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (UINT i = 0; i < sets && i < 8; ++i) {
        // Each set has two bits from bit 16 up, and their code does not follow the component
        // count: 0 means two floats, 1 three, 2 four and 3 one. The table is in code order. With
        // no bits set, every counted set is therefore two floats.
        static const BYTE kTypes[] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
        add(kTypes[(fvf >> (16 + i * 2)) & 3], D3DDECLUSAGE_TEXCOORD, BYTE(i));
    }
    return out;
}

// --- render states -----------------------------------------------------------

void GlBackend::LearnTargetKinds(const std::array<d3d9::Surface*, d3d9::kMaxRenderTargets>& targets)
{
    // The answers depend on the targets' formats and kinds alone: asked
    // again only when those change.
    std::array<std::pair<D3DFORMAT, D3DRESOURCETYPE>, d3d9::kMaxRenderTargets> kinds{};
    // An empty slot keeps the zeroed pair, so taking a target away also counts as a change.
    // Surfaces that belong to a texture are asked about under the texture's type, others as plain
    // surfaces.
    for (size_t i = 0; i < targets.size(); ++i)
        if (const d3d9::Surface* t = targets[i])
            kinds[i] = {t->Format(), t->Texture() ? t->Texture()->Resource().type : D3DRTYPE_SURFACE};
    if (kinds == m_blendKinds)
        return;
    m_blendKinds = kinds;
    m_blendTargets = m_heldAlphaTargets = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (!targets[i])
            continue;
        // Bit i of either mask stands for render target i. A format that cannot blend after the
        // pixel shader keeps its bit clear, and ApplyRenderStates then leaves blending off for
        // that target alone.
        if (m_device->Factory()->Supports(m_device->AdapterOrdinal(), kinds[i].first, kinds[i].second,
                                          D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING))
            m_blendTargets |= 1u << i;
        if (HoldsAlphaAtOne(kinds[i].first))
            m_heldAlphaTargets |= 1u << i;
    }
}

unsigned GlBackend::BlendingTargets(const std::array<d3d9::Surface*, d3d9::kMaxRenderTargets>& targets)
{
    LearnTargetKinds(targets);
    return m_blendTargets;
}

unsigned GlBackend::HeldAlphaTargets(const std::array<d3d9::Surface*, d3d9::kMaxRenderTargets>& targets)
{
    LearnTargetKinds(targets);
    return m_heldAlphaTargets;
}

// Carries the render states over to GL through the m_gl cache. Parameters of a feature that is off
// (blend factors, stencil functions, scissor box, slope factor) are not sent, so they may keep
// older values until the feature is turned on and they are sent again.
void GlBackend::ApplyRenderStates(const d3d9::DeviceState& state)
{
    const auto& r = state.render;
    GlStateCache& gl = m_gl;
    const D3DVIEWPORT9& vp = state.viewport;
    // The viewport's Y goes in as it is, although GL counts rows from the bottom: the vertex
    // stages turn the picture upside down, so Direct3D's row 0 is GL's row 0. The scissor box
    // below relies on the same thing.
    gl.Viewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
    gl.DepthRange(vp.MinZ, vp.MaxZ);

    gl.Enable(GL_DEPTH_TEST, r[D3DRS_ZENABLE] != 0);
    gl.DepthFunc(CompareFunc(r[D3DRS_ZFUNC]));
    gl.DepthMask(r[D3DRS_ZWRITEENABLE] != 0);

    // A mask of targets, not a flag: with blending enabled and targets 0 and 1 bound, of which
    // only 0 can blend, it is 1. If no bound target can blend it is 0 and the whole block below is
    // skipped.
    const unsigned blend = r[D3DRS_ALPHABLENDENABLE] ? BlendingTargets(state.renderTargets) : 0;
    const unsigned held = HeldAlphaTargets(state.renderTargets);
    gl.Blend(blend);
    if (blend) {
        GLenum s, d, sa, da;
        const GLenum op = BlendEquation(r[D3DRS_BLENDOP]);
        GLenum opAlpha = op;
        BlendPair(r[D3DRS_SRCBLEND], r[D3DRS_DESTBLEND], &s, &d);
        if (r[D3DRS_SEPARATEALPHABLENDENABLE]) {
            BlendPair(r[D3DRS_SRCBLENDALPHA], r[D3DRS_DESTBLENDALPHA], &sa, &da);
            opAlpha = BlendEquation(r[D3DRS_BLENDOPALPHA]);
        } else {
            // Without separate alpha blending the alpha channel follows the colour factors and
            // operation.
            sa = s;
            da = d;
        }
        // A target that holds alpha at one keeps its own: alpha = 0 * src + 1 * dst.
        for (GLuint i = 0; i < d3d9::kMaxRenderTargets; ++i) {
            if (!((blend >> i) & 1))
                continue;
            const bool keep = (held >> i) & 1;
            // The operation is forced to addition along with the factors. Left at a subtraction or
            // its reverse, 0 * src and 1 * dst would no longer add up to the stored alpha.
            gl.BlendEquation(i, op, keep ? GL_FUNC_ADD : opAlpha);
            gl.BlendFunc(i, s, d, keep ? GL_ZERO : sa, keep ? GL_ONE : da);
        }
        float f[4];
        ColorFloats(r[D3DRS_BLENDFACTOR], f);
        gl.BlendColor(f);
    }

    gl.Enable(GL_STENCIL_TEST, r[D3DRS_STENCILENABLE] != 0);
    if (r[D3DRS_STENCILENABLE]) {
        // Direct3D's clockwise faces are GL's front faces here (see Open).
        const GLint ref = GLint(r[D3DRS_STENCILREF] & 0xFF);
        gl.StencilFunc(0, CompareFunc(r[D3DRS_STENCILFUNC]), ref, r[D3DRS_STENCILMASK]);
        gl.StencilOp(0, StencilOp(r[D3DRS_STENCILFAIL]), StencilOp(r[D3DRS_STENCILZFAIL]),
                     StencilOp(r[D3DRS_STENCILPASS]));
        if (r[D3DRS_TWOSIDEDSTENCILMODE]) {
            gl.StencilFunc(1, CompareFunc(r[D3DRS_CCW_STENCILFUNC]), ref, r[D3DRS_STENCILMASK]);
            gl.StencilOp(1, StencilOp(r[D3DRS_CCW_STENCILFAIL]), StencilOp(r[D3DRS_CCW_STENCILZFAIL]),
                         StencilOp(r[D3DRS_CCW_STENCILPASS]));
        } else {
            // GL keeps separate stencil state for back faces, so one-sided stencilling has to copy
            // the front settings there. Otherwise the back faces would go on using the
            // counterclockwise settings of an earlier two-sided draw.
            gl.StencilFunc(1, CompareFunc(r[D3DRS_STENCILFUNC]), ref, r[D3DRS_STENCILMASK]);
            gl.StencilOp(1, StencilOp(r[D3DRS_STENCILFAIL]), StencilOp(r[D3DRS_STENCILZFAIL]),
                         StencilOp(r[D3DRS_STENCILPASS]));
        }
        gl.StencilMask(r[D3DRS_STENCILWRITEMASK]);
    }

    const DWORD cull = r[D3DRS_CULLMODE];
    // Clockwise faces are front faces here, so culling CW means culling GL_FRONT. D3DCULL_NONE
    // turns the test off and leaves the chosen face as it was.
    gl.Enable(GL_CULL_FACE, cull == D3DCULL_CW || cull == D3DCULL_CCW);
    if (cull == D3DCULL_CW)
        gl.CullFace(GL_FRONT);
    else if (cull == D3DCULL_CCW)
        gl.CullFace(GL_BACK);
    const DWORD fill = r[D3DRS_FILLMODE];
    gl.PolygonMode(fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    gl.ShadeModel(r[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? GL_FLAT : GL_SMOOTH);

    static const D3DRENDERSTATETYPE kWrite[] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1,
                                                D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};
    for (GLuint i = 0; i < 4; ++i) {
        const DWORD m = r[kWrite[i]];
        const bool red = m & D3DCOLORWRITEENABLE_RED, green = m & D3DCOLORWRITEENABLE_GREEN,
                   blue = m & D3DCOLORWRITEENABLE_BLUE;
        // Held alpha is written as the one it holds (see UploadFixedUniforms
        // and the blend above): with the whole pixel written, the rasteriser
        // need not read the target first.
        const bool alpha = (held >> i) & 1 ? red || green || blue : (m & D3DCOLORWRITEENABLE_ALPHA) != 0;
        gl.ColorMask(i, red, green, blue, alpha);
    }

    // The constant depth bias is a fraction of the depth range whatever the
    // buffer's bits, which GL's units (steps of an implementation-defined
    // size) cannot say: the vertex stage adds it (uDepthBias). The slope
    // term is GL's factor as it is.
    const float slope = AsFloat(r[D3DRS_SLOPESCALEDEPTHBIAS]);
    // GL has a separate switch for filled, line and point rasterisation of polygons. The three go
    // together so that the slope bias holds whatever fill mode was set above.
    gl.Enable(GL_POLYGON_OFFSET_FILL, slope != 0.0f);
    gl.Enable(GL_POLYGON_OFFSET_LINE, slope != 0.0f);
    gl.Enable(GL_POLYGON_OFFSET_POINT, slope != 0.0f);
    if (slope != 0.0f) {
        gl.PolygonOffset(slope, 0.0f);
    }

    gl.Enable(GL_SCISSOR_TEST, r[D3DRS_SCISSORTESTENABLE] != 0);
    if (r[D3DRS_SCISSORTESTENABLE]) {
        const RECT& s = state.scissor;
        // GL rejects a negative width or height, so a rectangle with its edges crossed becomes
        // empty: left 100 and right 50 give width 0, and nothing passes the scissor test.
        gl.Scissor(s.left, s.top, std::max(0L, long(s.right - s.left)), std::max(0L, long(s.bottom - s.top)));
    }

    for (int i = 0; i < kClipPlanes; ++i)
        gl.Enable(GL_CLIP_DISTANCE0 + i, (r[D3DRS_CLIPPLANEENABLE] & (1u << i)) != 0);

    gl.Enable(GL_POINT_SPRITE, r[D3DRS_POINTSPRITEENABLE] != 0);
    if (r[D3DRS_POINTSPRITEENABLE])
        gl.PointSpriteCoords(true, kStages);
}

// Binds the textures and sampler objects for the units the program reads. A unit's cache remembers
// the texture name, the sampler states, the level count and the LOD last applied, so that an
// unchanged unit makes no GL call. A unit without a texture gets name 0 but keeps its remembered
// sampler states, since its sampler object stays bound.
void GlBackend::ApplySamplers(const d3d9::DeviceState& state, const std::vector<int>& units)
{
    for (int unit : units) {
        const int slot = d3d9::SamplerSlot(DWORD(unit));
        if (slot < 0)
            continue;
        d3d9::TextureBase* texture = state.textures[size_t(slot)];
        TextureObject* object = texture ? EnsureTexture(*texture) : nullptr;
        // Vertex samplers come after the sixteen pixel units: the unit one past kVertexSamplerBase
        // lands on GL unit 16, the next on 17.
        const GLuint glUnit = GLuint(unit >= int(d3d9::kVertexSamplerBase) ? 16 + (unit - d3d9::kVertexSamplerBase - 1)
                                                                            : unit);
        if (glUnit >= m_samplers.size() + 4)
            continue;
        const auto& s = state.sampler[size_t(slot)];
        SamplerCache& cache = m_samplerCache[glUnit];
        const GLuint id = object ? object->id : 0;
        // A managed texture's LOD takes its more detailed levels away.
        const DWORD lod = object ? std::min<DWORD>(texture->Lod(), texture->Levels() - 1) : 0;
        // The base level belongs to the texture object, not to the unit, so it is tracked in the
        // object. It is brought up to date before the early exit below, which looks at the unit's
        // cache alone.
        if (object && object->baseLevel != lod) {
            glTextureParameteri(id, GL_TEXTURE_BASE_LEVEL, GLint(lod));
            object->baseLevel = lod;
        }
        // With no texture the sampler states do not matter, so a matching name 0 is enough to skip
        // the unit. With one, the level count and LOD have to match too, because the minification
        // filter and the lowest LOD further down are worked out from them.
        if (cache.texture == id &&
            (!object || (cache.states == s && cache.levels == texture->Levels() && cache.lod == lod)))
            continue;
        if (cache.texture != id)
            glBindTextureUnit(glUnit, id);
        cache.texture = id;
        if (!object || glUnit >= m_samplers.size())
            continue;
        // Another texture under the same sampler states keeps the sampler.
        if (cache.states == s && cache.levels == texture->Levels() && cache.lod == lod)
            continue;
        cache.states = s;
        cache.levels = texture->Levels();
        cache.lod = lod;
        const GLuint sampler = m_samplers[glUnit];
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(AddressMode(s[D3DSAMP_ADDRESSU])));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(AddressMode(s[D3DSAMP_ADDRESSV])));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(AddressMode(s[D3DSAMP_ADDRESSW])));
        float border[4];
        ColorFloats(s[D3DSAMP_BORDERCOLOR], border);
        glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        const DWORD mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER], mip = s[D3DSAMP_MIPFILTER];
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag == D3DTEXF_POINT ? GL_NEAREST : GL_LINEAR);
        // Anisotropic and the remaining filters count as linear; only POINT and NONE pick the
        // nearest texel.
        const bool minLinear = min != D3DTEXF_POINT && min != D3DTEXF_NONE;
        GLenum minFilter;
        // A texture with a single level gets a filter without mipmaps whatever the mip state says.
        // In GL's names the first word is the filter within a level and the last the one between
        // levels, so point sampling with linear mips is NEAREST_MIPMAP_LINEAR.
        if (mip == D3DTEXF_NONE || texture->Levels() == 1)
            minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        else if (mip == D3DTEXF_POINT)
            minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        else
            minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
        const bool aniso = min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC;
        // GL refuses an anisotropy below 1, hence the lower bound. The state's value takes effect
        // only when one of the filters asks for anisotropy; otherwise 1 switches it off.
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                            aniso ? float(std::max<DWORD>(1, s[D3DSAMP_MAXANISOTROPY])) : 1.0f);
        glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, AsFloat(s[D3DSAMP_MIPMAPLODBIAS]));
        // MAXMIPLEVEL names the most detailed level that may be used,
        // counted from the top of the chain; GL counts from the base level.
        const DWORD maxLevel = s[D3DSAMP_MAXMIPLEVEL];
        // With MAXMIPLEVEL 3 and a base level of 1 the lowest LOD is 2, which is level 3 of the
        // chain. A base level already at or past MAXMIPLEVEL gives 0, as the subtraction is
        // unsigned and would otherwise wrap round.
        glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, float(maxLevel > lod ? maxLevel - lod : 0));
        glBindSampler(glUnit, sampler);
    }
}

// --- vertex input ------------------------------------------------------------

const std::vector<VertexElement>& GlBackend::ElementsOf(const d3d9::DeviceState& state)
{
    // Declarations never change once made; the serial tells a new one at a
    // freed one's address apart.
    const unsigned serial = state.declaration ? state.declaration->Serial() : 0;
    // The result is a reference to m_elements, which a later call with another declaration or
    // format refills. Callers may use it for the current draw but should not keep it.
    if (m_elementsKnown && m_elementsDeclaration == state.declaration && m_elementsSerial == serial &&
        m_elementsFvf == state.fvf)
        return m_elements;
    m_elements.clear();
    if (state.declaration) {
        for (const D3DVERTEXELEMENT9& e : state.declaration->Elements())
            m_elements.push_back({e.Stream, e.Offset, e.Type, e.Usage, e.UsageIndex});
    } else {
        m_elements = ElementsFromFvf(state.fvf);
    }
    m_elementsKnown = true;
    m_elementsDeclaration = state.declaration;
    m_elementsSerial = serial;
    m_elementsFvf = state.fvf;
    return m_elements;
}

// Brings one attribute of the vertex array in line with the wanted source, sending just the parts
// that differ. Switching off changes nothing but the enabled flag, so the remembered format and
// binding still match GL when the attribute is switched on again.
void GlBackend::SetAttribute(GLuint location, const AttributeSource& source)
{
    AttributeSource& was = m_attributes[location];
    if (!source.enabled) {
        if (was.enabled)
            glDisableVertexArrayAttrib(m_vao, location);
        was.enabled = false;
        return;
    }
    if (was == source)
        return;
    // The array's format and binding stay with it while it is off.
    if (!was.enabled)
        glEnableVertexArrayAttrib(m_vao, location);
    // The relative offset is 0 because the element's own offset is part of the buffer binding.
    // Every location uses the binding point of its own number, so two elements of one stream are
    // bound twice with different offsets.
    if (was.size != source.size || was.type != source.type || was.normalized != source.normalized)
        glVertexArrayAttribFormat(m_vao, location, source.size, source.type, source.normalized, 0);
    if (was.buffer != source.buffer || was.offset != source.offset || was.stride != source.stride)
        glVertexArrayVertexBuffer(m_vao, location, source.buffer, source.offset, source.stride);
    if (was.divisor != source.divisor)
        glVertexArrayBindingDivisor(m_vao, location, source.divisor);
    was = source;
    // GL leaves the current value of an attribute undefined after a draw
    // that read it from an array.
    m_attributeDefaults &= ~(1u << location);
}

// Points the vertex array at this draw's data and returns false when an indexed draw has no index
// buffer. For data from the caller's memory it also sets m_userFirstVertex and m_userIndexOffset,
// which Draw reads, so the two belong to the same call.
bool GlBackend::SetUpVertexInput(const d3d9::DeviceState& state, const d3d9::DrawCall& call,
                                 const std::vector<VertexElement>& elements)
{
    // Data from the caller's memory goes into the ring at a multiple of its
    // stride, so that the arrays keep their binding and the draw's first
    // vertex moves instead: a new binding each draw would make the driver
    // set up its vertex input again.
    GLuint userBuffer = 0;
    m_userFirstVertex = 0;
    if (call.userVertices) {
        // Indices count from the start of the caller's array, so the copy begins at vertex 0 and
        // runs to the last one used: minIndex 10 with 20 vertices copies 30.
        const UINT vertices = call.indexed ? call.minIndex + call.numVertices : call.vertexCount;
        GLintptr offset = 0;
        userBuffer = Stream(call.userVertices, size_t(vertices) * call.userStride, call.userStride, &offset);
        // Exact because the ring position is a multiple of the stride: offset 480 with a stride of
        // 24 is vertex 20.
        m_userFirstVertex = GLint(offset / GLintptr(call.userStride));
    }
    std::array<AttributeSource, 16> wanted{};
    for (const VertexElement& e : elements) {
        const int loc = AttributeLocation(e.usage, e.index);
        const AttribFormat f = FormatOf(e.type);
        // Elements without a shader location or a GL format are left out, as are streams past the
        // limit. When two elements map to the same location the first one wins.
        if (loc < 0 || f.size == 0 || wanted[size_t(loc)].enabled || e.stream >= d3d9::kMaxStreams)
            continue;
        AttributeSource a;
        if (call.userVertices) {
            // Caller memory holds a single stream, number 0, so elements of other streams have no
            // data in such a draw and read the defaults below.
            if (e.stream != 0)
                continue;
            a.buffer = userBuffer;
            a.offset = GLintptr(e.offset);
            a.stride = GLsizei(call.userStride);
        } else {
            const d3d9::StreamSource& src = state.streams[e.stream];
            // A stream without a buffer leaves its attribute off, and the shader then reads a
            // constant instead of an unbound array.
            if (!src.buffer)
                continue;
            a.buffer = EnsureBuffer(*src.buffer, GL_ARRAY_BUFFER);
            a.offset = GLintptr(src.offset) + GLintptr(e.offset);
            a.stride = GLsizei(src.stride);
            if (src.frequency & D3DSTREAMSOURCE_INSTANCEDATA)
                a.divisor = 1;
        }
        a.enabled = true;
        a.size = f.size;
        a.type = f.type;
        a.normalized = f.normalized;
        wanted[size_t(loc)] = a;
    }
    for (GLuint l = 0; l < 16; ++l) {
        SetAttribute(l, wanted[l]);
        // The constants belong to the context and last between draws, so a bit in
        // m_attributeDefaults saves sending them again. SetAttribute clears the bit when the
        // location reads from an array, which is why it has to run first.
        if (wanted[l].enabled || (m_attributeDefaults & (1u << l)))
            continue;
        // Missing inputs read Direct3D's defaults: white diffuse, black specular.
        if (l == kLocColor0)
            glVertexAttrib4f(l, 1, 1, 1, 1);
        else if (l == kLocColor1 || l == kLocNormal)
            glVertexAttrib4f(l, 0, 0, 0, 0);
        else if (l == kLocPointSize)
            glVertexAttrib4f(l, 1, 0, 0, 1);
        else
            glVertexAttrib4f(l, 0, 0, 0, 1);
        m_attributeDefaults |= 1u << l;
    }
    if (call.indexed) {
        GLuint indexBuffer;
        if (call.userIndices) {
            const UINT size = call.userIndexFormat == D3DFMT_INDEX32 ? 4 : 2;
            // For an indexed draw vertexCount is the number of indices: 36 indices of 16 bits copy
            // 72 bytes. The alignment of 4 suits both index sizes.
            indexBuffer = Stream(call.userIndices, size_t(call.vertexCount) * size, 4, &m_userIndexOffset);
        } else if (state.indices) {
            indexBuffer = EnsureBuffer(*state.indices, GL_ELEMENT_ARRAY_BUFFER);
        } else {
            return false;
        }
        // The element buffer binding is part of the vertex array object, so m_elementBuffer has to
        // follow whatever changes it.
        if (indexBuffer != m_elementBuffer) {
            glVertexArrayElementBuffer(m_vao, indexBuffer);
            m_elementBuffer = indexBuffer;
        }
    }
    return true;
}

// --- fixed-function programs -------------------------------------------------

GlBackend::FixedProgram::~FixedProgram()
{
    // Deleting needs a current GL context. The object is shared by the key map and the source map,
    // so the destructor runs when the last of them lets go.
    if (program)
        glDeleteProgram(program);
}

namespace {

// Returns a shader the caller has to delete, or 0 after printing the log and the source to stderr.
// The log is cut at 4096 bytes.
GLuint CompileStage(GLenum type, const std::string& source)
{
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096];
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        fprintf(stderr, "gl backend: generated shader does not compile:\n%s\n%s\n", log, text);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

// Gives code outside this file access to the compile step, which has internal linkage.
GLuint CompileShaderStage(GLenum type, const std::string& source) { return CompileStage(type, source); }

// Boils the state down to what decides the generated shader text; plain values such as colours and
// matrices go in as uniforms instead. Many fields are written only when they apply, so both keys
// have to arrive freshly initialised, or leftovers of an earlier state would pick the wrong
// program.
void BuildFixedKeys(const d3d9::DeviceState& state, const std::vector<VertexElement>& elements, bool points,
               FFVertexKey* vk, FFPixelKey* pk)
{
    const auto& r = state.render;
    for (const VertexElement& e : elements) {
        if (e.usage == D3DDECLUSAGE_POSITIONT)
            vk->pretransformed = 1;
        else if (e.usage == D3DDECLUSAGE_NORMAL && e.index == 0)
            vk->hasNormal = 1;
        else if (e.usage == D3DDECLUSAGE_COLOR && e.index == 0)
            vk->hasColor0 = 1;
        else if (e.usage == D3DDECLUSAGE_COLOR && e.index == 1)
            vk->hasColor1 = 1;
        else if (e.usage == D3DDECLUSAGE_TEXCOORD && e.index < kStages)
            vk->texSize[e.index] = uint8_t(ComponentCount(e.type));
        else if (e.usage == D3DDECLUSAGE_PSIZE)
            vk->hasPointSize = 1;
    }
    vk->lighting = r[D3DRS_LIGHTING] ? 1 : 0;
    // Pretransformed vertices are not lit, whatever the state says. Lighting details are recorded
    // only when they matter, so that unlit draws with different material sources still share a
    // key.
    if (vk->lighting && !vk->pretransformed) {
        vk->localViewer = r[D3DRS_LOCALVIEWER] ? 1 : 0;
        vk->normalize = r[D3DRS_NORMALIZENORMALS] ? 1 : 0;
        vk->colorVertex = r[D3DRS_COLORVERTEX] ? 1 : 0;
        vk->diffuseSource = uint8_t(r[D3DRS_DIFFUSEMATERIALSOURCE]);
        vk->ambientSource = uint8_t(r[D3DRS_AMBIENTMATERIALSOURCE]);
        vk->specularSource = uint8_t(r[D3DRS_SPECULARMATERIALSOURCE]);
        vk->emissiveSource = uint8_t(r[D3DRS_EMISSIVEMATERIALSOURCE]);
        int n = 0;
        // Enabled lights are packed without gaps: if lights 0 and 3 are on, they take slots 0 and
        // 1, and those past kLights are dropped. UploadFixedUniforms walks the lights with the
        // same conditions, and the two loops have to stay alike or a light's type would be paired
        // with another's values.
        for (size_t i = 0; i < state.lights.size() && n < kLights; ++i)
            if (i < state.lightSet.size() && state.lightSet[i] && state.lights[i].enabled)
                vk->lightType[n++] = uint8_t(state.lights[i].light.Type);
    } else {
        vk->lighting = 0;
    }
    if (r[D3DRS_FOGENABLE]) {
        // Table fog takes precedence over vertex fog when both modes are set. The vertex and pixel
        // keys get the same fog kind because one stage hands over what the other reads.
        if (r[D3DRS_FOGTABLEMODE] != D3DFOG_NONE) {
            vk->fog = pk->fog = kFogDistance;
            pk->tableFogMode = uint8_t(r[D3DRS_FOGTABLEMODE]);
        } else {
            vk->fog = pk->fog = kFogFactor;
            vk->vertexFogMode = uint8_t(r[D3DRS_FOGVERTEXMODE]);
            vk->rangeFog = r[D3DRS_RANGEFOGENABLE] ? 1 : 0;
        }
    }
    vk->clipPlanes = uint8_t(r[D3DRS_CLIPPLANEENABLE] & 0x3F);
    vk->pointSize = points ? 1 : 0;
    for (int i = 0; i < kStages; ++i) {
        const auto& s = state.stage[size_t(i)];
        FFStageKey& st = pk->stage[i];
        st.colorOp = uint8_t(s[D3DTSS_COLOROP]);
        st.colorArg0 = uint8_t(s[D3DTSS_COLORARG0]);
        st.colorArg1 = uint8_t(s[D3DTSS_COLORARG1]);
        st.colorArg2 = uint8_t(s[D3DTSS_COLORARG2]);
        st.alphaOp = uint8_t(s[D3DTSS_ALPHAOP]);
        st.alphaArg0 = uint8_t(s[D3DTSS_ALPHAARG0]);
        st.alphaArg1 = uint8_t(s[D3DTSS_ALPHAARG1]);
        st.alphaArg2 = uint8_t(s[D3DTSS_ALPHAARG2]);
        st.resultTemp = s[D3DTSS_RESULTARG] == D3DTA_TEMP ? 1 : 0;
        const d3d9::TextureBase* t = state.textures[size_t(i)];
        // The texture type is told apart by the bound resource: 3 for cube, 4 for volume, 2 for
        // the rest. An empty slot leaves the key's initial value.
        if (t)
            st.textureType = t->Resource().type == D3DRTYPE_CUBETEXTURE ? 3
                             : t->Resource().type == D3DRTYPE_VOLUMETEXTURE ? 4
                                                                             : 2;
        const DWORD ttff = s[D3DTSS_TEXTURETRANSFORMFLAGS];
        const DWORD tci = s[D3DTSS_TEXCOORDINDEX];
        auto& c = vk->coord[i];
        // The low half of the state names the coordinate set, held to 7 at most, and the bits
        // above it say how coordinates are generated. 0x00020001 splits into set 1 and generation
        // mode 2.
        c.source = uint8_t(std::min<DWORD>(tci & 0xFFFF, 7));
        c.generate = uint8_t((tci >> 16) & 0xFF);
        // The low byte is the component count; the projection flag lies above it. COUNT3 with
        // projection over a four-component set becomes 4, over a three-component set it stays 3.
        int count = int(ttff & 0xFF);
        if (ttff & D3DTTFF_PROJECTED) {
            // The set's last coordinate divides when the count names none
            // (0, or past 4) and when COUNT3 meets a four-component set:
            // Direct3D runs those as COUNTn | PROJECTED for the set's size
            // (three for a generated vector).
            const int size = c.generate                                      ? 3
                             : c.source < kStages && vk->texSize[c.source] ? vk->texSize[c.source]
                                                                             : 4;
            if (count == 0 || count > 4 || (count == 3 && size == 4))
                count = size;
            st.projected = uint8_t(count);
        }
        // Pretransformed vertices bypass the texture matrices, but the projected count stored
        // above still applies to them.
        c.transform = vk->pretransformed ? 0 : uint8_t(count);
        // Stops at the first disabled stage, whose own entry is already recorded. With a pixel
        // shader the loop goes on, because the later stages' coordinate settings are still needed.
        if (st.colorOp == D3DTOP_DISABLE && !state.pixelShader)
            break;
    }
    // Stages after the first disabled one do not exist for the key, and
    // their coordinates need not be computed, unless a pixel shader reads
    // them: it reads every set, whatever the stages' operations say.
    bool off = false;
    vk->texCoordCount = 0;
    for (int i = 0; i < kStages; ++i) {
        if (off) {
            pk->stage[i] = FFStageKey{};
            if (!state.pixelShader)
                vk->coord[i] = FFVertexKey::Coord{};
        }
        if (pk->stage[i].colorOp == D3DTOP_DISABLE)
            off = true;
        else
            vk->texCoordCount = uint8_t(i + 1);
    }
    if (state.pixelShader)
        vk->texCoordCount = kStages;
    pk->specular = r[D3DRS_SPECULARENABLE] ? 1 : 0;
    // Direct3D's compare functions start at 1, so 0 is free to mean that there is no alpha test.
    pk->alphaFunc = r[D3DRS_ALPHATESTENABLE] ? uint8_t(r[D3DRS_ALPHAFUNC]) : 0;
}

// Looks up the uniforms once per program. A name the shader does not use gives -1, as does every
// name when the program is 0, and Changed treats a negative location as nothing to send.
void GlBackend::ResolveFixedLocations(FixedProgram& fixed)
{
    FixedProgram* p = &fixed;
    const GLuint id = p->program;
    auto loc = [id](const char* name) { return id ? glGetUniformLocation(id, name) : -1; };
    p->world = loc("uWorld");
    p->worldView = loc("uWorldView");
    p->proj = loc("uProj");
    p->normalMatrix = loc("uNormalMatrix");
    p->screen = loc("uScreen");
    p->pixelFix = loc("uPixelFix");
    p->material = loc("uMaterial");
    p->power = loc("uPower");
    p->ambient = loc("uAmbient");
    p->light = loc("uLight");
    p->texMatrix = loc("uTexMatrix");
    p->fogParams = loc("uFogParams");
    p->clipPlane = loc("uClipPlane");
    p->pointSize = loc("uPointSize");
    p->pointScale = loc("uPointScale");
    p->depthBias = loc("uDepthBias");
    p->tfactor = loc("uTFactor");
    p->stageConstant = loc("uStageConstant");
    p->bumpMat = loc("uBumpMat");
    p->bumpLum = loc("uBumpLum");
    p->fogColor = loc("uFogColor");
    p->alphaRef = loc("uAlphaRef");
    p->alphaOne = loc("uAlphaOne");
    if (id) {
        for (int i = 0; i < kStages; ++i) {
            // A sampler's unit is part of the program's state, so setting it once after linking is
            // enough. Stage i reads unit i, which agrees with the list of fixed units in Draw.
            const std::string name = "uSampler" + std::to_string(i);
            const GLint l = glGetUniformLocation(id, name.c_str());
            if (l >= 0)
                glProgramUniform1i(id, l, i);
        }
    }
}

// Folds the bytes in one at a time, so their order matters; an empty range returns the starting
// value. Padding inside a hashed struct counts as well, so equal values hash alike only if their
// padding is equal too.
size_t HashBytes(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return size_t(hash);
}

// Searches in three steps, from cheap to dear: the key of the previous draw, the map of known
// keys, then the map of shader sources. Only new source text is linked. m_lastFixed is a plain
// pointer to an entry the maps own, so it has to be dropped when they are emptied.
GlBackend::FixedProgram* GlBackend::FixedFunctionProgram(const d3d9::DeviceState& state,
                                                         const std::vector<VertexElement>& elements, bool points)
{
    FixedKey key;
    BuildFixedKeys(state, elements, points, &key.vertex, &key.pixel);
    if (m_lastFixed && key == m_lastFixedKey)
        return m_lastFixed;
    auto it = m_fixedPrograms.find(key);
    if (it == m_fixedPrograms.end()) {
        // Keys that differ only in what the shaders do not read (a vertex
        // format's extra coordinate sets) share one program: each linked
        // program holds over a megabyte in the rasteriser. The uniforms'
        // upload cache is the program's, so the whole entry is shared.
        const std::string vs = GenerateVertexShader(key.vertex), ps = GeneratePixelShader(key.pixel);
        // The zero byte between the texts keeps the joined key unambiguous: without it, moving
        // text from the end of one shader to the start of the other would give the same key.
        std::shared_ptr<FixedProgram>& program = m_fixedBySource[vs + '\0' + ps];
        if (!program) {
            program = std::make_shared<FixedProgram>();
            // An entry is stored even if the program is 0, so a key that cannot be linked is not
            // generated and linked again on later draws. Draw skips those.
            program->program = LinkCachedProgram(vs, ps, {});
            ResolveFixedLocations(*program);
        }
        it = m_fixedPrograms.emplace(key, program).first;
    }
    m_lastFixedKey = key;
    m_lastFixed = it->second.get();
    return m_lastFixed;
}

namespace {

// Sends a uniform's values only when they differ from what it last received.
bool Changed(std::vector<float>& last, GLint location, const float* values, size_t count)
{
    // The comparison is bitwise, so an unchanged NaN is not sent again while 0.0 and -0.0 count as
    // different. A true result has already recorded the values, and the caller has to upload them
    // or the record goes wrong.
    if (location < 0 || (last.size() == count && std::memcmp(last.data(), values, count * sizeof(float)) == 0))
        return false;
    last.assign(values, values + count);
    return true;
}

}  // namespace

// Fills in the uniforms of a fixed-function program. It uses the glProgramUniform calls, which
// name the program, so it may run before the program is bound, as it does in Draw. The record of
// sent values lives in the program entry because GL keeps uniform values per program.
void GlBackend::UploadFixedUniforms(const d3d9::DeviceState& state, FixedProgram& p)
{
    const GLuint id = p.program;
    const auto& r = state.render;
    auto mat4 = [&](FixedUniform u, GLint location, GLsizei count, const float* v) {
        if (Changed(p.uploaded[u], location, v, size_t(count) * 16))
            glProgramUniformMatrix4fv(id, location, count, GL_FALSE, v);
    };
    auto vec4 = [&](FixedUniform u, GLint location, GLsizei count, const float* v) {
        if (Changed(p.uploaded[u], location, v, size_t(count) * 4))
            glProgramUniform4fv(id, location, count, v);
    };
    auto scalar = [&](FixedUniform u, GLint location, float v) {
        if (Changed(p.uploaded[u], location, &v, 1))
            glProgramUniform1f(id, location, v);
    };
    // Index 256 is Direct3D's D3DTS_WORLD, the first world matrix; view, projection and texture
    // matrices use lower numbers in the same table.
    const Mat world = ToMat(state.transforms[256]);
    const Mat view = ToMat(state.transforms[D3DTS_VIEW]);
    const Mat proj = ToMat(state.transforms[D3DTS_PROJECTION]);
    const Mat worldView = Mul(world, view);
    mat4(kUWorld, p.world, 1, &world.m[0][0]);
    mat4(kUWorldView, p.worldView, 1, &worldView.m[0][0]);
    mat4(kUProj, p.proj, 1, &proj.m[0][0]);
    if (p.normalMatrix >= 0) {
        // Normals go through the inverse transpose of the world-view 3x3.
        const float(*m)[4] = worldView.m;
        // These are the cofactors of the first row, used for the determinant as well. For a matrix
        // that scales x by 2, c00 is 1 and det is 2, so the x entry becomes 0.5 while y and z stay
        // 1: normals shrink where the surface is stretched.
        const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
        const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
        const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
        const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
        // A flattened matrix has no inverse; the zero factor then gives zero normals rather than
        // infinities or NaNs.
        const float inv = det != 0.0f ? 1.0f / det : 0.0f;
        // Cofactors / det, row by row, is the inverse transpose; read as
        // columns by GLSL it becomes the inverse, and inverse * n is the
        // row vector n times the inverse transpose.
        float n[9] = {
            c00 * inv, c01 * inv, c02 * inv,
            (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv,
            (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv,
            (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv,
            (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv,
        };
        if (Changed(p.uploaded[kUNormalMatrix], p.normalMatrix, n, 9))
            glProgramUniformMatrix3fv(id, p.normalMatrix, 1, GL_FALSE, n);
    }
    const D3DVIEWPORT9& vp = state.viewport;
    // For vertices already in pixels: the offset to subtract and the scale that makes the viewport
    // span clip space's two units. At X 0 and width 640 these are -0.5 and 0.003125. An empty
    // viewport counts as one pixel, which avoids dividing by zero.
    const float screen[4] = {float(vp.X) - kPixelShiftX, float(vp.Y) - kPixelShiftY,
                             2.0f / float(std::max<DWORD>(1, vp.Width)), 2.0f / float(std::max<DWORD>(1, vp.Height))};
    vec4(kUScreen, p.screen, 1, screen);
    // Used twice below: its reciprocal goes to the vertex stage, and the depth bias is divided by
    // it, because the depth range scales the bias again. A bias of 0.001 over a range of 0.5 is
    // sent as 0.002. A range of zero counts as 1 in both places.
    const float depthRange = vp.MaxZ - vp.MinZ;
    // Half a pixel in clip units: in a viewport 640 wide, 2 * 0.5 / 640 is 0.0015625. The y part
    // is negative because Direct3D's clip space points up while its pixel rows run down.
    const float pixelFix[4] = {2.0f * kPixelShiftX / float(std::max<DWORD>(1, vp.Width)),
                               -2.0f * kPixelShiftY / float(std::max<DWORD>(1, vp.Height)), vp.MinZ,
                               depthRange != 0.0f ? 1.0f / depthRange : 1.0f};
    vec4(kUPixelFix, p.pixelFix, 1, pixelFix);
    const D3DMATERIAL9& mat = state.material;
    // The array order is the order of the uMaterial vectors, so the shader generator has to index
    // them the same way. The upload reads the four colours as sixteen floats in a row.
    const D3DCOLORVALUE colours[4] = {mat.Diffuse, mat.Ambient, mat.Specular, mat.Emissive};
    vec4(kUMaterial, p.material, 4, &colours[0].r);
    scalar(kUPower, p.power, mat.Power);
    float c[4];
    ColorFloats(r[D3DRS_AMBIENT], c);
    vec4(kUAmbient, p.ambient, 1, c);
    if (p.light >= 0) {
        // Starts at zero so that unused slots, and the parts of a light not written below, are the
        // same on each call. Stray values would defeat the comparison in Changed.
        float lights[kLights * kLightVectors * 4] = {};
        int n = 0;
        for (size_t i = 0; i < state.lights.size() && n < kLights; ++i) {
            if (i >= state.lightSet.size() || !state.lightSet[i] || !state.lights[i].enabled)
                continue;
            const D3DLIGHT9& l = state.lights[i].light;
            float* v = lights + n * kLightVectors * 4;
            std::memcpy(v + 0, &l.Diffuse, 16);
            std::memcpy(v + 4, &l.Specular, 16);
            std::memcpy(v + 8, &l.Ambient, 16);
            const float pos[3] = {l.Position.x, l.Position.y, l.Position.z};
            const float dir[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
            for (int j = 0; j < 3; ++j) {
                // Lights are moved into view space here, once per upload. A position picks up the
                // translation in row 3 and a direction does not: under a view that shifts z by 5,
                // position (1, 0, 0) becomes (1, 0, 5) while a direction stays as it was.
                v[12 + j] = pos[0] * view.m[0][j] + pos[1] * view.m[1][j] + pos[2] * view.m[2][j] + view.m[3][j];
                v[16 + j] = dir[0] * view.m[0][j] + dir[1] * view.m[1][j] + dir[2] * view.m[2][j];
            }
            v[15] = 1.0f;
            v[20] = l.Attenuation0;
            v[21] = l.Attenuation1;
            v[22] = l.Attenuation2;
            v[23] = l.Range;
            // Direct3D gives the full angle of the cone, and a comparison with the axis needs half
            // of it. A Phi of 90 degrees is sent as cos 45, about 0.707.
            v[24] = std::cos(l.Theta * 0.5f);
            v[25] = std::cos(l.Phi * 0.5f);
            v[26] = l.Falloff;
            ++n;
        }
        vec4(kULight, p.light, kLights * kLightVectors, lights);
    }
    if (p.texMatrix >= 0) {
        float m[kStages * 16];
        for (int i = 0; i < kStages; ++i)
            std::memcpy(m + i * 16, &state.transforms[size_t(D3DTS_TEXTURE0 + i)], 64);
        mat4(kUTexMatrix, p.texMatrix, kStages, m);
    }
    // Table fog runs on w when the projection is a perspective one.
    const bool wFog = !(proj.m[3][3] == 1.0f && proj.m[2][3] == 0.0f);
    const float fogParams[4] = {AsFloat(r[D3DRS_FOGSTART]), AsFloat(r[D3DRS_FOGEND]), AsFloat(r[D3DRS_FOGDENSITY]),
                                wFog ? 1.0f : 0.0f};
    vec4(kUFogParams, p.fogParams, 1, fogParams);
    // Disabled planes go in as zero, which clips nothing: a shader's
    // wrapper writes every clip distance, and GL clips by what is written.
    float planes[kClipPlanes][4] = {};
    for (int i = 0; i < kClipPlanes; ++i)
        if (r[D3DRS_CLIPPLANEENABLE] & (1u << i))
            std::memcpy(planes[i], state.clipPlanes[size_t(i)].data(), sizeof planes[i]);
    vec4(kUClipPlane, p.clipPlane, kClipPlanes, planes[0]);
    const float pointSize[4] = {AsFloat(r[D3DRS_POINTSIZE]), AsFloat(r[D3DRS_POINTSIZE_MIN]),
                                AsFloat(r[D3DRS_POINTSIZE_MAX]), r[D3DRS_POINTSCALEENABLE] ? 1.0f : 0.0f};
    vec4(kUPointSize, p.pointSize, 1, pointSize);
    // Window depth runs over MinZ..MaxZ; the bias is added in device depth.
    scalar(kUDepthBias, p.depthBias, AsFloat(r[D3DRS_DEPTHBIAS]) / (depthRange != 0.0f ? depthRange : 1.0f));
    // The viewport height is sent along because Direct3D's scaled point sizes are relative to it.
    const float pointScale[4] = {AsFloat(r[D3DRS_POINTSCALE_A]), AsFloat(r[D3DRS_POINTSCALE_B]),
                                 AsFloat(r[D3DRS_POINTSCALE_C]), float(vp.Height)};
    vec4(kUPointScale, p.pointScale, 1, pointScale);
    ColorFloats(r[D3DRS_TEXTUREFACTOR], c);
    vec4(kUTFactor, p.tfactor, 1, c);
    // Only bumpLum needs clearing: the loop writes two of its four values per stage, while the
    // other two arrays are filled completely.
    float constants[kStages * 4], bumpMat[kStages * 4], bumpLum[kStages * 4] = {};
    for (int i = 0; i < kStages; ++i) {
        const auto& s = state.stage[size_t(i)];
        ColorFloats(s[D3DTSS_CONSTANT], constants + i * 4);
        bumpMat[i * 4 + 0] = AsFloat(s[D3DTSS_BUMPENVMAT00]);
        bumpMat[i * 4 + 1] = AsFloat(s[D3DTSS_BUMPENVMAT01]);
        bumpMat[i * 4 + 2] = AsFloat(s[D3DTSS_BUMPENVMAT10]);
        bumpMat[i * 4 + 3] = AsFloat(s[D3DTSS_BUMPENVMAT11]);
        bumpLum[i * 4 + 0] = AsFloat(s[D3DTSS_BUMPENVLSCALE]);
        bumpLum[i * 4 + 1] = AsFloat(s[D3DTSS_BUMPENVLOFFSET]);
    }
    vec4(kUStageConstant, p.stageConstant, kStages, constants);
    vec4(kUBumpMat, p.bumpMat, kStages, bumpMat);
    vec4(kUBumpLum, p.bumpLum, kStages, bumpLum);
    ColorFloats(r[D3DRS_FOGCOLOR], c);
    vec4(kUFogColor, p.fogColor, 1, c);
    // Sent on the 0 to 255 scale, not as a fraction. Only the low byte counts, so 0x1FF is sent as
    // 255.
    scalar(kUAlphaRef, p.alphaRef, float(r[D3DRS_ALPHAREF] & 0xFF));
    // Targets that hold alpha at one and are written unblended take alpha 1
    // from the shader; blended, their alpha keeps the stored one.
    const unsigned blend = r[D3DRS_ALPHABLENDENABLE] ? BlendingTargets(state.renderTargets) : 0;
    // If targets 0 and 1 hold alpha at one and only target 0 blends, the mask is 2 and the uniform
    // becomes (0, 1, 0, 0).
    const unsigned ones = HeldAlphaTargets(state.renderTargets) & ~blend;
    const float alphaOne[4] = {float(ones & 1), float((ones >> 1) & 1), float((ones >> 2) & 1),
                               float((ones >> 3) & 1)};
    vec4(kUAlphaOne, p.alphaOne, 1, alphaOne);
}

// --- draw ----------------------------------------------------------------------

void GlBackend::Draw(const d3d9::DeviceState& state, const d3d9::DrawCall& call)
{
    if (!m_open || !Current())
        return;
    if (!BindTargets(state.renderTargets, state.depthStencil))
        return;
    const std::vector<VertexElement>& elements = ElementsOf(state);
    if (!SetUpVertexInput(state, call, elements))
        return;
    const bool points = call.type == D3DPT_POINTLIST;
    GLuint program = 0;
    static const std::vector<int> kFixedUnits = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<int>* units = &kFixedUnits;
    // One programmable stage is enough to take this path. Bind then also decides which units
    // ApplySamplers goes through, by way of the units pointer; otherwise the eight fixed units are
    // used.
    if (state.vertexShader || state.pixelShader) {
        program = m_shaders->Bind(*this, state, elements, points, &units);
    } else {
        FixedProgram* p = FixedFunctionProgram(state, elements, points);
        program = p->program;
        if (program)
            UploadFixedUniforms(state, *p);
    }
    if (!program)
        return;
    m_gl.UseProgram(program);
    // Depth is never clamped: the device says it clips pre-transformed
    // vertices (D3DPMISCCAPS_CLIPTLVERTS), so geometry beyond the near and
    // far planes is cut whatever D3DRS_CLIPPING says, as it is for
    // transformed vertices and vertex-shader output.
    ApplyRenderStates(state);
    ApplySamplers(state, *units);
    const GLenum mode = PrimitiveMode(call.type);
    const d3d9::DrawCostHook& cost = d3d9::DrawCostObserver();
    std::chrono::steady_clock::time_point costStart;
    if (cost.observer) {
        // The draw alone: what came before is finished first.
        glFinish();
        // (glCreateQueries refuses this target on the software rasteriser.)
        if (!m_costQuery)
            glGenQueries(1, &m_costQuery);
        // The query and the clock start after the glFinish, and the draw call follows directly, so
        // state setup is not counted. ReportDrawCost ends the query.
        glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS, m_costQuery);
        costStart = std::chrono::steady_clock::now();
    }
    if (call.indexed) {
        // state.indices cannot be null here: SetUpVertexInput has already refused an indexed draw
        // that has neither caller indices nor an index buffer.
        const bool wide = call.userIndices ? call.userIndexFormat == D3DFMT_INDEX32
                                           : state.indices->Format() == D3DFMT_INDEX32;
        const size_t size = wide ? 4 : 2;
        // GL takes a byte offset into the element buffer: start index 6 with 16-bit indices is
        // byte 12. Caller indices begin where the ring put them.
        const size_t first = call.userIndices ? size_t(m_userIndexOffset) : size_t(call.startIndex) * size;
        // The base vertex is added to each index. For caller data it is the ring position, so with
        // the copy at vertex 20 index 3 fetches vertex 23; the caller's own indices need no
        // rewriting.
        glDrawElementsBaseVertex(mode, GLsizei(call.vertexCount), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                 reinterpret_cast<const void*>(first),
                                 call.userIndices ? m_userFirstVertex : call.baseVertex);
    } else {
        glDrawArrays(mode, call.userVertices ? m_userFirstVertex : GLint(call.startVertex),
                     GLsizei(call.vertexCount));
    }
    if (cost.observer)
        ReportDrawCost(state, call, program, costStart);
    // Bound colour targets are marked whatever the colour masks say. The depth surface is marked
    // only when depth writes or stencilling are on, as a draw that merely tests depth leaves it
    // unchanged.
    for (d3d9::Surface* rt : state.renderTargets)
        if (rt)
            MarkGpuNewer(*rt, true);
    if (state.depthStencil && (state.render[D3DRS_ZWRITEENABLE] || state.render[D3DRS_STENCILENABLE]))
        MarkGpuNewer(*state.depthStencil, true);
}

void GlBackend::ReportDrawCost(const d3d9::DeviceState& state, const d3d9::DrawCall& call, GLuint program,
                               std::chrono::steady_clock::time_point start)
{
    // The query is ended before waiting, and the clock is read after the wait, so the time covers
    // the finished draw. The query result is fetched last, which keeps the read out of the
    // measurement.
    glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS);
    glFinish();
    d3d9_test::DrawCost c{};
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    GLuint64 fragments = 0;
    glGetQueryObjectui64v(m_costQuery, GL_QUERY_RESULT, &fragments);
    c.fragments = fragments;
    c.primitives = call.primitiveCount;
    c.program = program;
    // Without a first render target the size and format stay zero from the initialisation above.
    if (d3d9::Surface* rt = state.renderTargets[0]) {
        D3DSURFACE_DESC desc{};
        rt->GetDesc(&desc);
        c.targetWidth = desc.Width;
        c.targetHeight = desc.Height;
        c.targetFormat = desc.Format;
    }
    c.vertexShader = state.vertexShader != nullptr;
    c.pixelShader = state.pixelShader != nullptr;
    const d3d9::DrawCostHook& hook = d3d9::DrawCostObserver();
    if (hook.observer)
        hook.observer(hook.context, c);
}

// Counts changes of shader constants, entry 0 for the vertex stage and 1 for the pixel stage.
// Whoever uploads constants can compare the number with the one it last saw; the group All raises
// both. Other state groups need nothing here, because a draw reads them afresh.
void GlBackend::StateChanged(d3d9::StateGroup group, DWORD)
{
    using G = d3d9::StateGroup;
    if (group == G::VertexConstantF || group == G::VertexConstantI || group == G::VertexConstantB || group == G::All)
        ++m_constantsVersion[0];
    if (group == G::PixelConstantF || group == G::PixelConstantI || group == G::PixelConstantB || group == G::All)
        ++m_constantsVersion[1];
}

}  // namespace d3d9gl
