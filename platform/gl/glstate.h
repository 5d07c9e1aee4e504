// What the gl backend last gave GL's draw state, so that a draw calls GL
// only for what differs from the draw before: every call reaches the
// driver's validation, and most state changes make the software rasteriser
// rebuild and store its per-draw state. Paths that set GL state themselves
// (clears, copies, presentation) call Forget, and the next draw sets
// everything again. Belongs to one context; main thread only.
#pragma once
#include <epoxy/gl.h>

#include <array>
#include <cstddef>

namespace d3d9gl {

class GlStateCache {
public:
    void Forget() { m_values = Values{}; }

    void Enable(GLenum cap, bool on)
    {
        const size_t i = CapIndex(cap);
        if (i == kCapCount || Update(m_values.caps[i], on))
            on ? glEnable(cap) : glDisable(cap);
    }
    void Viewport(GLint x, GLint y, GLsizei w, GLsizei h)
    {
        if (Update(m_values.viewport, {x, y, w, h}))
            glViewport(x, y, w, h);
    }
    void DepthRange(float n, float f)
    {
        if (Update(m_values.depthRange, {n, f}))
            glDepthRange(n, f);
    }
    void DepthFunc(GLenum f)
    {
        if (Update(m_values.depthFunc, f))
            glDepthFunc(f);
    }
    void DepthMask(bool on)
    {
        if (Update(m_values.depthMask, on))
            glDepthMask(on ? GL_TRUE : GL_FALSE);
    }
    // Blending per draw buffer: bit i on for buffer i.
    void Blend(unsigned buffers)
    {
        if (!Update(m_values.blend, buffers))
            return;
        for (GLuint i = 0; i < kBlendBuffers; ++i)
            ((buffers >> i) & 1) ? glEnablei(GL_BLEND, i) : glDisablei(GL_BLEND, i);
    }
    // Equations and factors per draw buffer: targets that hold alpha at one
    // blend their alpha apart from the others.
    void BlendEquation(GLuint buffer, GLenum rgb, GLenum alpha)
    {
        if (Update(m_values.blendEquation[buffer], {rgb, alpha}))
            glBlendEquationSeparatei(buffer, rgb, alpha);
    }
    void BlendFunc(GLuint buffer, GLenum s, GLenum d, GLenum sa, GLenum da)
    {
        if (Update(m_values.blendFunc[buffer], {s, d, sa, da}))
            glBlendFuncSeparatei(buffer, s, d, sa, da);
    }
    void BlendColor(const float c[4])
    {
        if (Update(m_values.blendColor, {c[0], c[1], c[2], c[3]}))
            glBlendColor(c[0], c[1], c[2], c[3]);
    }
    // face: 0 front, 1 back.
    void StencilFunc(int face, GLenum func, GLint ref, GLuint mask)
    {
        if (Update(m_values.stencilFunc[face], {func, GLuint(ref), mask}))
            glStencilFuncSeparate(face ? GL_BACK : GL_FRONT, func, ref, mask);
    }
    void StencilOp(int face, GLenum fail, GLenum zfail, GLenum pass)
    {
        if (Update(m_values.stencilOp[face], {fail, zfail, pass}))
            glStencilOpSeparate(face ? GL_BACK : GL_FRONT, fail, zfail, pass);
    }
    void StencilMask(GLuint mask)
    {
        if (Update(m_values.stencilMask, mask))
            glStencilMask(mask);
    }
    void CullFace(GLenum face)
    {
        if (Update(m_values.cullFace, face))
            glCullFace(face);
    }
    void PolygonMode(GLenum mode)
    {
        if (Update(m_values.polygonMode, mode))
            glPolygonMode(GL_FRONT_AND_BACK, mode);
    }
    void ShadeModel(GLenum mode)
    {
        if (Update(m_values.shadeModel, mode))
            glShadeModel(mode);
    }
    void ColorMask(GLuint target, bool r, bool g, bool b, bool a)
    {
        if (Update(m_values.colorMask[target], unsigned(r) | unsigned(g) << 1 | unsigned(b) << 2 | unsigned(a) << 3))
            glColorMaski(target, r, g, b, a);
    }
    void PolygonOffset(float factor, float units)
    {
        if (Update(m_values.polygonOffset, {factor, units}))
            glPolygonOffset(factor, units);
    }
    void Scissor(GLint x, GLint y, GLsizei w, GLsizei h)
    {
        if (Update(m_values.scissor, {x, y, w, h}))
            glScissor(x, y, w, h);
    }
    // Point sprites replace the coordinates of every stage's unit.
    void PointSpriteCoords(bool replace, GLuint units)
    {
        if (!Update(m_values.pointSpriteCoords, replace))
            return;
        for (GLuint i = 0; i < units; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, replace ? GL_TRUE : GL_FALSE);
        }
        glActiveTexture(GL_TEXTURE0);
    }
    void UseProgram(GLuint program)
    {
        if (Update(m_values.program, program))
            glUseProgram(program);
    }
    void DrawFramebuffer(GLuint fbo)
    {
        if (Update(m_values.drawFramebuffer, fbo))
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    }

private:
    template <class T>
    struct Known {
        T value{};
        bool known = false;
    };
    template <class T>
    static bool Update(Known<T>& slot, const T& value)
    {
        if (slot.known && slot.value == value)
            return false;
        slot.value = value;
        slot.known = true;
        return true;
    }
    static constexpr GLuint kBlendBuffers = 4;
    static constexpr GLenum kCaps[] = {GL_DEPTH_TEST,          GL_STENCIL_TEST,   GL_CULL_FACE,
                                       GL_SCISSOR_TEST,        GL_POLYGON_OFFSET_FILL, GL_POLYGON_OFFSET_LINE,
                                       GL_POLYGON_OFFSET_POINT, GL_POINT_SPRITE,  GL_CLIP_DISTANCE0,
                                       GL_CLIP_DISTANCE1,      GL_CLIP_DISTANCE2, GL_CLIP_DISTANCE3,
                                       GL_CLIP_DISTANCE4,      GL_CLIP_DISTANCE5};
    static constexpr size_t kCapCount = sizeof kCaps / sizeof kCaps[0];
    // kCapCount for a capability not kept here.
    static size_t CapIndex(GLenum cap)
    {
        size_t i = 0;
        while (i < kCapCount && kCaps[i] != cap)
            ++i;
        return i;
    }
    struct Values {
        std::array<Known<bool>, kCapCount> caps;
        Known<std::array<GLint, 4>> viewport, scissor;
        Known<std::array<float, 2>> depthRange, polygonOffset;
        Known<GLenum> depthFunc, cullFace, polygonMode, shadeModel;
        Known<bool> depthMask, pointSpriteCoords;
        std::array<Known<std::array<GLenum, 2>>, kBlendBuffers> blendEquation;
        std::array<Known<std::array<GLenum, 4>>, kBlendBuffers> blendFunc;
        Known<std::array<float, 4>> blendColor;
        std::array<Known<std::array<GLuint, 3>>, 2> stencilFunc, stencilOp;
        Known<GLuint> stencilMask, program, drawFramebuffer;
        Known<unsigned> blend;
        std::array<Known<unsigned>, 4> colorMask;
    } m_values;
};

}  // namespace d3d9gl
