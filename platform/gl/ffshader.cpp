// GLSL generation of the Direct3D 9 fixed-function pipeline.
#include "gl/ffshader.h"

#include <d3d9types.h>

#include <cstdarg>
#include <cstdio>

namespace d3d9gl {

// Returns the attribute slot for a Direct3D declaration element, or -1 where the generated shader
// has no input for it. Most usages accept index 0 alone; colours accept 0 and 1, and texture
// coordinates run up to kStages - 1. Colour index 1 returns kLocColor0 + 1, so kLocColor1, which
// the vertex shader declares for aColor1, must stay the next slot after kLocColor0.
int AttributeLocation(int usage, int usageIndex)
{
    switch (usage) {
    case D3DDECLUSAGE_POSITION:
    // Transformed and untransformed positions share one slot; the key's pretransformed flag
    // decides how the shader reads it.
    case D3DDECLUSAGE_POSITIONT: return usageIndex == 0 ? kLocPosition : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return usageIndex == 0 ? kLocBlendWeight : -1;
    case D3DDECLUSAGE_BLENDINDICES: return usageIndex == 0 ? kLocBlendIndices : -1;
    case D3DDECLUSAGE_NORMAL: return usageIndex == 0 ? kLocNormal : -1;
    case D3DDECLUSAGE_PSIZE: return usageIndex == 0 ? kLocPointSize : -1;
    case D3DDECLUSAGE_COLOR: return usageIndex < 2 ? kLocColor0 + usageIndex : -1;
    case D3DDECLUSAGE_TANGENT: return usageIndex == 0 ? kLocTangent : -1;
    case D3DDECLUSAGE_TEXCOORD: return usageIndex < kStages ? kLocTexCoord0 + usageIndex : -1;
    default: return -1;
    }
}

namespace {

// Collects shader text line by line. Each call formats one line and adds the newline. The format
// check counts from 2 because the object itself is argument 1.
class Writer {
public:
    void operator()(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        // vsnprintf cuts a longer line at 511 characters without an error, so one call must stay
        // below that, arguments expanded.
        char line[512];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        m_text += line;
        m_text += '\n';
    }
    // Moves the text out, so this is the last call on a writer.
    std::string Take() { return std::move(m_text); }

private:
    std::string m_text;
};

// Gives the alpha test as a GLSL condition over the names `a` and `r`, which the pixel shader must
// declare before the line that uses it.
const char* Compare(int func)
{
    switch (func) {
    case D3DCMP_NEVER: return "false";
    case D3DCMP_LESS: return "a < r";
    case D3DCMP_EQUAL: return "a == r";
    case D3DCMP_LESSEQUAL: return "a <= r";
    case D3DCMP_GREATER: return "a > r";
    case D3DCMP_NOTEQUAL: return "a != r";
    case D3DCMP_GREATEREQUAL: return "a >= r";
    default: return "true";
    }
}

// Material colour source: the vertex colour when COLORVERTEX is on and the
// vertex has that colour, else the material.
std::string Source(const FFVertexKey& k, int source, int material)
{
    char text[64];
    if (k.colorVertex && source == D3DMCS_COLOR1 && k.hasColor0)
        return "aColor0";
    if (k.colorVertex && source == D3DMCS_COLOR2 && k.hasColor1)
        return "aColor1";
    // The index follows the callers' order: 0 diffuse, 1 ambient, 2 specular, 3 emissive.
    snprintf(text, sizeof text, "uMaterial[%d]", material);
    return text;
}

// Writes an assignment of the fog factor to `out`, a variable the shader must already have
// declared; 1 keeps the colour and 0 is all fog. uFogParams holds start in x, end in y and density
// in z. Linear fog from 10 to 50 at distance 20 gives (50 - 20) / 40 = 0.75. At distance 60 it
// gives -0.25, so the callers clamp the result.
void FogFactor(Writer& w, const char* out, const char* distance, int mode)
{
    switch (mode) {
    case D3DFOG_LINEAR:
        // Start and end meeting leave no ramp: all is fog.
        w("    %s = uFogParams.y == uFogParams.x ? 0.0 : (uFogParams.y - %s) / (uFogParams.y - uFogParams.x);", out,
          distance);
        break;
    case D3DFOG_EXP: w("    %s = exp(-%s * uFogParams.z);", out, distance); break;
    case D3DFOG_EXP2:
        w("    %s = exp(-(%s * uFogParams.z) * (%s * uFogParams.z));", out, distance, distance);
        break;
    default: w("    %s = 1.0;", out); break;
    }
}

}  // namespace

// Builds the vertex shader for one key. The key decides which lines are written, while values that
// change without a new key stay uniforms. The order matters inside main: eye position and normal
// come first because lighting, generated coordinates, fog and point size read them, and the final
// position adjustments come last.
std::string GenerateVertexShader(const FFVertexKey& k)
{
    Writer w;
    // The compatibility profile is needed for the built-ins that link the two stages, such as
    // gl_FrontColor, gl_TexCoord and gl_FogFragCoord.
    w("#version 450 compatibility");
    w("layout(location = %d) in vec4 aPosition;", kLocPosition);
    w("layout(location = %d) in vec3 aNormal;", kLocNormal);
    w("layout(location = %d) in float aPointSize;", kLocPointSize);
    w("layout(location = %d) in vec4 aColor0;", kLocColor0);
    w("layout(location = %d) in vec4 aColor1;", kLocColor1);
    for (int i = 0; i < kStages; ++i)
        w("layout(location = %d) in vec4 aTexCoord%d;", kLocTexCoord0 + i, i);
    w("uniform mat4 uWorld, uWorldView, uProj;");
    w("uniform mat3 uNormalMatrix;");
    w("uniform vec4 uScreen;");
    w("uniform vec4 uPixelFix;");
    w("uniform vec4 uMaterial[4];");
    w("uniform float uPower;");
    w("uniform vec4 uAmbient;");
    w("uniform vec4 uLight[%d];", kLights * kLightVectors);
    w("uniform mat4 uTexMatrix[%d];", kStages);
    w("uniform vec4 uFogParams;");
    w("uniform vec4 uClipPlane[%d];", kClipPlanes);
    w("uniform vec4 uPointSize;");
    w("uniform vec4 uPointScale;");
    w("uniform float uDepthBias;");
    w("void main()");
    w("{");
    // Pretransformed vertices skip lighting even when the key has it on.
    const bool lit = k.lighting && !k.pretransformed;
    // Besides lighting, coordinate modes 1 (normal) and 3 (reflection) read `n`. If this missed a
    // user of it, the shader would name an undeclared variable and fail to compile.
    const bool needNormal = lit || [&] {
        for (const auto& c : k.coord)
            if (c.generate == 1 || c.generate == 3)
                return true;
        return false;
    }();
    if (k.pretransformed) {
        // Screen coordinates back to clip space through GL's viewport, with
        // Direct3D's pixel centres at integers; 1/rhw restores perspective.
        w("    float rhw = aPosition.w == 0.0 ? 1.0 : aPosition.w;");
        // Maps x at uScreen.x to -1 and y at uScreen.y to +1, since Direct3D's y runs down. With
        // uScreen.x at 0 and uScreen.z at 2/800, x = 400 gives 0, the middle.
        w("    vec3 ndc = vec3((aPosition.x - uScreen.x) * uScreen.z - 1.0,");
        w("                    1.0 - (aPosition.y - uScreen.y) * uScreen.w,");
        w("                    (aPosition.z - uPixelFix.z) * uPixelFix.w);");
        // Dividing by rhw makes w equal 1/rhw, and GL's own divide then restores ndc. For rhw =
        // 0.5 the position is 2 * ndc with w = 2, which interpolates in perspective yet lands at
        // the same place.
        w("    gl_Position = vec4(ndc, 1.0) / rhw;");
        // No eye position exists here, so only the depth 1/rhw is filled in, for later lines that
        // read `eye`.
        w("    vec4 eye = vec4(0.0, 0.0, 1.0 / rhw, 1.0);");
    } else {
        w("    vec4 eye = uWorldView * aPosition;");
        w("    gl_Position = uProj * eye;");
    }
    if (needNormal) {
        // A vertex without a normal gets a zero vector: every dot product with a light is then 0,
        // leaving ambient and emissive light alone. Normalizing is skipped in that case, as a zero
        // vector has no defined direction.
        w("    vec3 n = %s;", k.hasNormal ? "uNormalMatrix * aNormal" : "vec3(0.0)");
        if (k.normalize && k.hasNormal)
            w("    n = normalize(n);");
    }
    const std::string diffuseSrc = Source(k, k.diffuseSource, 0);
    const std::string ambientSrc = Source(k, k.ambientSource, 1);
    const std::string specularSrc = Source(k, k.specularSource, 2);
    const std::string emissiveSrc = Source(k, k.emissiveSource, 3);
    if (lit) {
        w("    vec3 P = eye.xyz / eye.w;");
        // V points from the vertex to the viewer. Eye space looks along +z, so a distant viewer is
        // the constant direction -z.
        w("    vec3 V = %s;", k.localViewer ? "normalize(-P)" : "vec3(0.0, 0.0, -1.0)");
        w("    vec3 sumAmbient = vec3(0.0), sumDiffuse = vec3(0.0), sumSpecular = vec3(0.0);");
        // A zero type ends the list, so lights must be packed from index 0; one placed after a gap
        // would be ignored.
        for (int i = 0; i < kLights && k.lightType[i]; ++i) {
            // Start of this light's block in uLight. The offsets used below are 0 diffuse, 1
            // specular, 2 ambient, 3 position, 4 direction, 5 attenuation with the range in w, and
            // 6 the spot cone.
            const int b = i * kLightVectors;
            // The braces give each light its own scope, so that L and att can be declared again
            // for the next one.
            w("    {");
            if (k.lightType[i] == D3DLIGHT_DIRECTIONAL) {
                // The stored direction is the way the light travels; L must point back towards it.
                w("        vec3 L = -normalize(uLight[%d].xyz);", b + 4);
                w("        float att = 1.0;");
            } else {
                w("        vec3 toLight = uLight[%d].xyz - P;", b + 3);
                w("        float d = length(toLight);");
                // A vertex exactly at the light has no direction, and the zero vector avoids
                // dividing by 0.
                w("        vec3 L = d > 0.0 ? toLight / d : vec3(0.0);");
                w("        vec4 a = uLight[%d];", b + 5);
                // Beyond the range in a.w the light contributes nothing. With factors (1, 0, 0.5)
                // at distance 2 the result is 1 / (1 + 0 + 0.5 * 4) = 1/3. The lower bound keeps
                // all-zero factors from dividing by 0.
                w("        float att = d > a.w ? 0.0 : 1.0 / max(a.x + a.y * d + a.z * d * d, 1e-20);");
                if (k.lightType[i] == D3DLIGHT_SPOT) {
                    w("        vec4 s = uLight[%d];", b + 6);
                    // rho is the cosine between the cone's axis and the line from the light to the
                    // vertex, so a larger value is nearer the axis.
                    w("        float rho = dot(normalize(uLight[%d].xyz), -L);", b + 4);
                    // s.x is the inner cosine, s.y the outer and s.z the falloff exponent. With
                    // 0.9, 0.7 and 1, a rho of 0.8 gives (0.8 - 0.7) / 0.2 = 0.5.
                    w("        float spot = rho > s.x ? 1.0 : (rho <= s.y ? 0.0 : ");
                    w("            pow(max((rho - s.y) / max(s.x - s.y, 1e-20), 0.0), s.z));");
                    w("        att *= spot;");
                }
            }
            w("        float nl = dot(n, L);");
            // Added outside the facing test below, so a light's ambient part also reaches surfaces
            // turned away from it.
            w("        sumAmbient += uLight[%d].rgb * att;", b + 2);
            w("        if (nl > 0.0) {");
            w("            sumDiffuse += uLight[%d].rgb * nl * att;", b + 0);
            w("            vec3 H = normalize(L + V);");
            w("            float nh = max(dot(n, H), 0.0);");
            // GLSL leaves pow(0, 0) undefined, so a power of zero is answered with 1 directly.
            w("            sumSpecular += uLight[%d].rgb * (uPower > 0.0 ? pow(nh, uPower) : 1.0) * att;", b + 1);
            w("        }");
            w("    }");
        }
        w("    vec4 matDiffuse = %s;", diffuseSrc.c_str());
        // Lights change the colour only; alpha comes straight from the diffuse source.
        w("    gl_FrontColor = vec4(%s.rgb + %s.rgb * (uAmbient.rgb + sumAmbient) + matDiffuse.rgb * sumDiffuse,"
          " matDiffuse.a);",
          emissiveSrc.c_str(), ambientSrc.c_str());
        w("    vec4 matSpecular = %s;", specularSrc.c_str());
        // The specular alpha is carried through unlit because the fog code below may read it as a
        // ready-made fog factor.
        w("    gl_FrontSecondaryColor = vec4(matSpecular.rgb * sumSpecular, matSpecular.a);");
    } else {
        // Without vertex colours the defaults are opaque white and a zero secondary colour, which
        // adds nothing when the pixel shader sums it in.
        w("    gl_FrontColor = %s;", k.hasColor0 ? "aColor0" : "vec4(1.0)");
        w("    gl_FrontSecondaryColor = %s;", k.hasColor1 ? "aColor1" : "vec4(0.0)");
    }
    // Texture coordinates per stage: a source set or a generated vector,
    // expanded as Direct3D does (the element after the last is 1) before
    // the texture transform.
    for (int i = 0; i < kStages && i < k.texCoordCount; ++i) {
        const auto& c = k.coord[i];
        const char* in = nullptr;
        // Declared outside the switch because `in` may still point to it when the output line is
        // written.
        char buf[96];
        switch (c.generate) {
        case 1: in = "vec4(n, 1.0)"; break;
        case 2: in = "vec4(eye.xyz / eye.w, 1.0)"; break;
        case 3:
            w("    vec3 E%d = %s;", i, k.localViewer ? "-normalize(eye.xyz / eye.w)" : "vec3(0.0, 0.0, -1.0)");
            // Reflects the direction to the viewer about the normal. With E and n both (0, 0, -1)
            // the dot product is 1 and the result is (0, 0, -2) - (0, 0, -1) = (0, 0, -1),
            // straight back.
            snprintf(buf, sizeof buf, "vec4(2.0 * dot(E%d, n) * n - E%d, 1.0)", i, i);
            in = buf;
            break;
        default: {
            // The component count, which must be 0 to 4 because it indexes kExpand. A source past
            // the last set counts as absent.
            const int size = c.source < kStages ? k.texSize[c.source] : 0;
            if (size == 0)
                in = "vec4(0.0, 0.0, 0.0, 1.0)";
            else {
                // A two-component set (0.25, 0.5) becomes (0.25, 0.5, 1, 0), so the matrix's third
                // column acts as a translation.
                static const char* const kExpand[] = {"", "vec4(aTexCoord%d.x, 1.0, 0.0, 0.0)",
                                                      "vec4(aTexCoord%d.xy, 1.0, 0.0)",
                                                      "vec4(aTexCoord%d.xyz, 1.0)", "aTexCoord%d"};
                snprintf(buf, sizeof buf, kExpand[size], c.source);
                in = buf;
            }
        }
        }
        // The expansion matters to the matrix. Without a transform a present set is passed as the
        // raw attribute, with whatever GL fills in for absent components.
        if (c.transform)
            w("    gl_TexCoord[%d] = uTexMatrix[%d] * %s;", i, i, in);
        else if (c.generate == 0 && c.source < kStages && k.texSize[c.source])
            w("    gl_TexCoord[%d] = aTexCoord%d;", i, c.source);
        else
            w("    gl_TexCoord[%d] = %s;", i, in);
    }
    if (k.fog == kFogFactor) {
        // With no vertex fog formula, the factor is the secondary colour's alpha, so this must
        // follow the lines that write that colour.
        if (k.pretransformed || k.vertexFogMode == D3DFOG_NONE)
            w("    gl_FogFragCoord = gl_FrontSecondaryColor.a;");
        else {
            // Range fog uses the true distance, otherwise depth alone: an eye position of (3, 0,
            // 4) gives 5 or 4.
            w("    float fogDist = %s;", k.rangeFog ? "length(eye.xyz / eye.w)" : "abs(eye.z / eye.w)");
            w("    float fogFactor;");
            FogFactor(w, "fogFactor", "fogDist", k.vertexFogMode);
            // A vertex fog factor is clamped per vertex, before interpolation.
            w("    gl_FogFragCoord = clamp(fogFactor, 0.0, 1.0);");
        }
    }
    // Planes are tested in world space, which pretransformed vertices do not have. The mask has
    // one bit per plane, so 5 writes distances 0 and 2.
    if (k.clipPlanes && !k.pretransformed) {
        w("    vec4 world = uWorld * aPosition;");
        for (int i = 0; i < kClipPlanes; ++i)
            if (k.clipPlanes & (1 << i))
                w("    gl_ClipDistance[%d] = dot(uClipPlane[%d], world);", i, i);
    }
    // uPointSize holds the default size in x, the limits in y and z, and the scaling switch in w.
    if (k.pointSize) {
        w("    float size = %s;", k.hasPointSize ? "aPointSize" : "uPointSize.x");
        w("    if (uPointSize.w != 0.0) {");
        w("        float de = length(eye.xyz / eye.w);");
        // Shrinks points with distance. Size 2 with uPointScale (0, 0, 1, 100) at distance 10
        // gives 100 * 2 / sqrt(100) = 20, before the limits apply.
        w("        size = uPointScale.w * size * inversesqrt(max(uPointScale.x + uPointScale.y * de"
          " + uPointScale.z * de * de, 1e-20));");
        w("    }");
        w("    gl_PointSize = clamp(size, uPointSize.y, uPointSize.z);");
    }
    // Multiplying by w cancels the later perspective divide, so the shift is the same on screen at
    // any depth; the depth bias below does likewise.
    if (!k.pretransformed)
        w("    gl_Position.xy += uPixelFix.xy * gl_Position.w;");
    w("    gl_Position.z += uDepthBias * gl_Position.w;");
    // Must stay after the xy shift, which is meant for the unflipped position. The flip also
    // reverses the winding of triangles on screen.
    w("    gl_Position.y = -gl_Position.y;  // rows run up from Direct3D's top row");
    w("}");
    return w.Take();
}

namespace {

// GLSL for a stage argument; `alpha` gives the float form.
std::string Arg(int stage, int arg, bool alpha)
{
    std::string base;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: base = "diffuse"; break;
    case D3DTA_CURRENT: base = "cur"; break;
    case D3DTA_TEXTURE: base = "tex" + std::to_string(stage); break;
    case D3DTA_TFACTOR: base = "uTFactor"; break;
    case D3DTA_SPECULAR: base = "specular"; break;
    case D3DTA_TEMP: base = "temp"; break;
    case D3DTA_CONSTANT: base = "uStageConstant[" + std::to_string(stage) + "]"; break;
    default: base = "vec4(0.0)"; break;
    }
    // Replication comes before the complement, so the two together give one minus alpha. In stage
    // 1 a texture argument with both becomes "(vec4(1.0) - (tex1).aaaa).rgb" for colour and "(1.0
    // - (tex1).a)" for alpha.
    if (alpha || (arg & D3DTA_ALPHAREPLICATE))
        base = alpha ? "(" + base + ").a" : "(" + base + ").aaaa";
    if (arg & D3DTA_COMPLEMENT)
        base = alpha ? "(1.0 - " + base + ")" : "(vec4(1.0) - " + base + ")";
    return alpha ? base : base + ".rgb";
}

// The expression of one operation; a0..a2 are argument expressions (rgb or
// float), `sw` the swizzle for alpha picks (".a" when alpha).
std::string Op(int op, int stage, const std::string& a0, const std::string& a1, const std::string& a2, bool alpha)
{
    const std::string s = std::to_string(stage);
    const std::string one = alpha ? "1.0" : "vec3(1.0)";
    // A weight of 1 selects argument 1, and 0 selects argument 2.
    auto blend = [&](const std::string& f) { return "mix(" + a2 + ", " + a1 + ", " + f + ")"; };
    switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return "2.0 * " + a1 + " * " + a2;
    case D3DTOP_MODULATE4X: return "4.0 * " + a1 + " * " + a2;
    case D3DTOP_ADD: return a1 + " + " + a2;
    // The shift by 0.5 lets an argument also subtract: 0.75 + 0.25 - 0.5 = 0.5. Results here may
    // leave 0 to 1; the caller clamps them.
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X: return "2.0 * (" + a1 + " + " + a2 + " - 0.5)";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return blend("diffuse.a");
    case D3DTOP_BLENDTEXTUREALPHA: return blend("tex" + s + ".a");
    case D3DTOP_BLENDFACTORALPHA: return blend("uTFactor.a");
    // Argument 1 is added unscaled, as a premultiplied colour already contains its alpha.
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - tex" + s + ".a)";
    case D3DTOP_BLENDCURRENTALPHA: return blend("cur.a");
    case D3DTOP_PREMODULATE: return a1;
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        // arg1a is the alpha of the colour argument 1, which the stage block declares before this
        // expression.
        return alpha ? a1 : a1 + " + arg1a * " + a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return alpha ? a1 + " * " + a2 : a1 + " * " + a2 + " + vec3(arg1a)";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return alpha ? a1 : "(1.0 - arg1a) * " + a2 + " + " + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return alpha ? a1 + " * " + a2 : "(" + one + " - " + a1 + ") * " + a2 + " + vec3(arg1a)";
    case D3DTOP_DOTPRODUCT3: return "dot3";
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    // Argument 0 is the weight here, with 1 selecting argument 1.
    case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default: return alpha ? "cur.a" : "cur.rgb";
    }
}

// Whether an operation reads the stage's texture, through an argument it
// uses or by its nature (the texture-alpha blends, the bump maps).
bool ReadsTexture(int op, int arg0, int arg1, int arg2)
{
    // The mask drops the complement and replicate flags, so a modified texture argument still
    // counts.
    auto texture = [](int arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    switch (op) {
    case D3DTOP_DISABLE: return false;
    case D3DTOP_SELECTARG1: return texture(arg1);
    case D3DTOP_SELECTARG2: return texture(arg2);
    case D3DTOP_MULTIPLYADD:
    // These two take a third argument; for other operations argument 0 is ignored, whatever it
    // holds.
    case D3DTOP_LERP: return texture(arg0) || texture(arg1) || texture(arg2);
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDTEXTUREALPHAPM:
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE: return true;
    default: return texture(arg1) || texture(arg2);
    }
}

}  // namespace

// Builds the pixel shader for one key. Stages run in order and hand their result on in `cur`, then
// come specular, fog, the alpha test and the output. Coordinates are read by stage number, as the
// vertex shader has already resolved which set feeds which stage.
std::string GeneratePixelShader(const FFPixelKey& k)
{
    Writer w;
    w("#version 450 compatibility");
    for (int i = 0; i < kStages; ++i) {
        // Type 0 means no texture, 3 a cube, 4 a volume, and other values are sampled as 2D.
        const int type = k.stage[i].textureType;
        if (type)
            w("uniform %s uSampler%d;", type == 3 ? "samplerCube" : type == 4 ? "sampler3D" : "sampler2D", i);
    }
    w("uniform vec4 uTFactor;");
    w("uniform vec4 uStageConstant[%d];", kStages);
    w("uniform vec4 uBumpMat[%d];", kStages);
    w("uniform vec4 uBumpLum[%d];", kStages);
    w("uniform vec4 uFogColor;");
    w("uniform vec4 uFogParams;");
    w("uniform float uAlphaRef;");
    w("uniform vec4 uAlphaOne;");
    w("void main()");
    w("{");
    w("    vec4 diffuse = gl_Color;");
    w("    vec4 specular = gl_SecondaryColor;");
    // Starting from the diffuse colour makes CURRENT in stage 0 read it.
    w("    vec4 cur = diffuse;");
    w("    vec4 temp = vec4(0.0);");
    // bump and bumpScale live outside the stage blocks because they carry one stage's result into
    // the next.
    w("    vec2 bump = vec2(0.0);");
    w("    float bumpScale = 1.0;");
    for (int i = 0; i < kStages; ++i) {
        const FFStageKey& s = k.stage[i];
        // The first disabled colour operation ends the chain, even if later stages are set up.
        if (s.colorOp == D3DTOP_DISABLE)
            break;
        const bool texNeeded = s.textureType != 0;
        w("    // stage %d", i);
        w("    {");
        if (texNeeded) {
            char call[160];
            if (s.textureType == 3 || s.textureType == 4) {
                snprintf(call, sizeof call, "texture(uSampler%d, gl_TexCoord[%d].xyz)", i, i);
            } else if (s.projected) {
                static const char* const kComp = "xyzw";
                // `projected` names the divisor by position, so 3 divides xy by z and 4 by w. The
                // bump offset is added after the divide and is therefore not scaled by it.
                snprintf(call, sizeof call, "texture(uSampler%d, gl_TexCoord[%d].xy / gl_TexCoord[%d].%c + bump)", i,
                         i, i, kComp[(s.projected - 1) & 3]);
            } else {
                snprintf(call, sizeof call, "texture(uSampler%d, gl_TexCoord[%d].xy + bump)", i, i);
            }
            w("        vec4 tex%d = %s;", i, call);
            w("        tex%d.rgb *= bumpScale;", i);
        } else {
            w("        vec4 tex%d = vec4(1.0);", i);
        }
        // Cleared once this stage has sampled, so an offset reaches the next stage and no further.
        w("        bump = vec2(0.0);");
        w("        bumpScale = 1.0;");
        // An operation that reads a texture the stage does not have passes
        // its input through, the colour and the alpha half each on its own.
        const bool colorPasses = !texNeeded && ReadsTexture(s.colorOp, s.colorArg0, s.colorArg1, s.colorArg2);
        // DOTPRODUCT3 writes its result into the alpha as well.
        const bool alphaPasses = s.colorOp == D3DTOP_DOTPRODUCT3
                                     ? colorPasses
                                     : !texNeeded && ReadsTexture(s.alphaOp, s.alphaArg0, s.alphaArg1, s.alphaArg2);
        if (s.colorOp == D3DTOP_BUMPENVMAP || s.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
            if (colorPasses) {
                // The stage's block must be closed before leaving early, or the braces would not
                // balance.
                w("    }");
                continue;
            }
            // The next stage's coordinates move by the bump matrix times
            // this stage's (du, dv); its colour may scale by luminance.
            w("        bump = vec2(uBumpMat[%d].x * tex%d.r + uBumpMat[%d].z * tex%d.g,", i, i, i, i);
            // With a matrix of (0.1, 0, 0, 0.1) and a texel of (0.5, -0.5) the offset is (0.05,
            // -0.05).
            w("                    uBumpMat[%d].y * tex%d.r + uBumpMat[%d].w * tex%d.g);", i, i, i, i);
            if (s.colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
                w("        bumpScale = clamp(tex%d.b * uBumpLum[%d].x + uBumpLum[%d].y, 0.0, 1.0);", i, i, i);
            w("    }");
            // A bump stage writes neither cur nor temp, so the colour so far passes on unchanged.
            continue;
        }
        // Colour.
        w("        float arg1a = %s;", Arg(i, s.colorArg1, true).c_str());
        std::string c;
        if (s.colorOp == D3DTOP_DOTPRODUCT3) {
            // Both arguments are expanded from 0..1 to -1..1, hence the factor 4. Two colours of
            // (0.5, 0.5, 1) give 4 * 0.25 = 1.
            w("        float dot3 = clamp(4.0 * dot(%s - 0.5, %s - 0.5), 0.0, 1.0);",
              Arg(i, s.colorArg1, false).c_str(), Arg(i, s.colorArg2, false).c_str());
            c = "vec3(dot3)";
        } else {
            c = Op(s.colorOp, i, Arg(i, s.colorArg0, false), Arg(i, s.colorArg1, false),
                   Arg(i, s.colorArg2, false), false);
        }
        if (colorPasses)
            c = "cur.rgb";
        // Clamped at each stage, so an overbright result such as 4 * 0.5 * 0.75 = 1.5 enters the
        // next one as 1.
        w("        vec3 rgb = clamp(%s, 0.0, 1.0);", c.c_str());
        // Alpha: DISABLE under an enabled colour operation passes alpha on.
        std::string a;
        if (s.colorOp == D3DTOP_DOTPRODUCT3)
            a = "dot3";
        else if (s.alphaOp == D3DTOP_DISABLE)
            a = "cur.a";
        else if (s.alphaOp == D3DTOP_DOTPRODUCT3)
            a = "clamp(4.0 * dot(" + Arg(i, s.alphaArg1, false) + " - 0.5, " + Arg(i, s.alphaArg2, false) +
                " - 0.5), 0.0, 1.0)";
        else
            a = Op(s.alphaOp, i, Arg(i, s.alphaArg0, true), Arg(i, s.alphaArg1, true), Arg(i, s.alphaArg2, true),
                   true);
        if (alphaPasses)
            a = "cur.a";
        w("        float alpha = clamp(%s, 0.0, 1.0);", a.c_str());
        // Colour and alpha are both computed before this write, so the alpha half still reads the
        // previous `cur`. A result sent to temp leaves `cur` as it was.
        w("        %s = vec4(rgb, alpha);", s.resultTemp ? "temp" : "cur");
        w("    }");
    }
    // Added after all stages and before fog, so fog covers highlights too; alpha is untouched.
    if (k.specular)
        w("    cur.rgb = clamp(cur.rgb + specular.rgb, 0.0, 1.0);");
    if (k.fog == kFogFactor) {
        w("    float fog = clamp(gl_FogFragCoord, 0.0, 1.0);");
        w("    cur.rgb = mix(uFogColor.rgb, cur.rgb, fog);");
    } else if (k.fog == kFogDistance) {
        // gl_FragCoord.w is the reciprocal of clip-space w, so a w of 20 arrives as 0.05 and is
        // inverted back to 20.
        w("    float fog;");
        // Per-pixel fog measures eye depth (w) under a perspective
        // projection and device depth (z) under an orthographic one.
        w("    float fogDist = uFogParams.w != 0.0 ? 1.0 / gl_FragCoord.w : gl_FragCoord.z;");
        FogFactor(w, "fog", "fogDist", k.tableFogMode);
        w("    cur.rgb = mix(uFogColor.rgb, cur.rgb, clamp(fog, 0.0, 1.0));");
    }
    if (k.alphaFunc && k.alphaFunc != D3DCMP_ALWAYS) {
        // Direct3D compares the alpha as an 8-bit value with ALPHAREF.
        w("    float a = floor(clamp(cur.a, 0.0, 1.0) * 255.0 + 0.5);");
        // The reference must be on the 0 to 255 scale: an alpha of 0.5 becomes floor(127.5 + 0.5)
        // = 128 before the comparison.
        w("    float r = uAlphaRef;");
        w("    if (!(%s)) discard;", Compare(k.alphaFunc));
    }
    w("    gl_FragColor = cur;");
    // After the alpha test: a target that holds alpha at one is given one.
    w("    if (uAlphaOne.x != 0.0) gl_FragColor.a = 1.0;");
    w("}");
    return w.Take();
}

}  // namespace d3d9gl
