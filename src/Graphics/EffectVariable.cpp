// Typed effect variables.
#include "Engine/EffectVariable.h"

#include <algorithm>

#include "Utils/Log.h"

// Holds one value for a shader effect parameter, tagged with the kind it carries. The first
// scalar, vector, matrix or texture setter fixes the kind through AcceptsKind, and later setters
// of a different kind are silently ignored. The two array setters skip that check: they switch the
// kind to their own and store the caller's pointer without copying, so the array must outlive its
// use here. Print logs the value that the current kind selects.
EffectVariable::EffectVariable(const std::string& name, const std::string& effectName)
    : m_Name(name), m_EffectName(effectName)
{
    D3DXMatrixIdentity(&m_Matrix);
}

bool EffectVariable::AcceptsKind(EffectVariableKind kind)
{
    if (m_Kind == TVUndefined)
        m_Kind = kind;
    return m_Kind == kind;
}

void EffectVariable::SetDWORD(int32_t value)
{
    if (AcceptsKind(TVDWORD))
        m_nDword = value;
}

// Reads four floats, so value must point to at least that many.
void EffectVariable::SetVector(const float* value)
{
    if (AcceptsKind(TVVector))
        m_Vector = D3DXVECTOR4(value[0], value[1], value[2], value[3]);
}

void EffectVariable::SetMatrix(const D3DXMATRIX* value)
{
    if (AcceptsKind(TVMatrix))
        m_Matrix = *value;
}

void EffectVariable::SetTexture(IDirect3DBaseTexture9* const& texture)
{
    if (AcceptsKind(TVTexture))
        m_pTexture = texture;
}

namespace {

// Negative capacities (never declared) clamp like 0.
int32_t Clamped(unsigned count, int32_t capacity)
{
    // A count of 10 with capacity 4 gives 4, and with capacity -1 gives 0.
    const uint32_t cap = capacity > 0 ? static_cast<uint32_t>(capacity) : 0u;
    return static_cast<int32_t>(std::min<uint32_t>(count, cap));
}

}  // namespace

unsigned EffectVariable::SetVectorArray(const D3DXVECTOR4* vectors, unsigned count)
{
    // Widened to int64 so that a negative capacity stays below the count; compared as unsigned, -1
    // would become 4294967295 and the message would not appear. An oversized array is logged but
    // not refused: its first m_nMaxArraySize entries stay in use.
    if (static_cast<int64_t>(count) > m_nMaxArraySize)
        LogPrint(&g_MainLog, "Error: constant float4 vector array too big (%u > %u) [%s: %s]\n", count,
                 static_cast<unsigned>(m_nMaxArraySize), m_EffectName.c_str(), m_Name.c_str());
    m_pVectorArray = vectors;
    m_Kind = TVVectorArray;
    m_nVectorArrayCount = Clamped(count, m_nMaxArraySize);
    return static_cast<unsigned>(m_nVectorArrayCount);
}

void EffectVariable::SetMatrixArray(const D3DXMATRIX* matrices, unsigned count)
{
    if (static_cast<int64_t>(count) > m_nMaxArraySize)
        LogPrint(&g_MainLog, "Error: constant float4x4 matrix array too big (%u > %u) [%s: %s]\n", count,
                 static_cast<unsigned>(m_nMaxArraySize), m_EffectName.c_str(), m_Name.c_str());
    m_pMatrixArray = matrices;
    m_Kind = TVMatrixArray;
    m_nMatrixArrayCount = Clamped(count, m_nMaxArraySize);
}

namespace {

// The last row ends without a line break, so the next log output continues on the same line.
void PrintMatrixRows(const D3DXMATRIX& m, const char* first, const char* indent)
{
    LogPrint(&g_MainLog, "%s(%f, %f, %f, %f\n", first, m._11, m._12, m._13, m._14);
    LogPrint(&g_MainLog, "%s%f, %f, %f, %f\n", indent, m._21, m._22, m._23, m._24);
    LogPrint(&g_MainLog, "%s%f, %f, %f, %f\n", indent, m._31, m._32, m._33, m._34);
    LogPrint(&g_MainLog, "%s%f, %f, %f, %f)", indent, m._41, m._42, m._43, m._44);
}

}  // namespace

void EffectVariable::Print() const
{
    switch (m_Kind) {
    case TVUndefined:
        LogPrint(&g_MainLog, "TVUndefined:?;");
        break;
    case TVDWORD:
        LogPrint(&g_MainLog, "TVDWORD:%i", m_nDword);
        break;
    case TVVector:
        LogPrint(&g_MainLog, "TVVector:(%f, %f, %f, %f)", m_Vector.x, m_Vector.y, m_Vector.z, m_Vector.w);
        break;
    case TVMatrix:
        PrintMatrixRows(m_Matrix, "TVMatrix:", "          ");
        break;
    case TVTexture:
        LogPrint(&g_MainLog, "TVTexture:(-----)");
        break;
    case TVVectorArray:
        for (int32_t i = 0; i < m_nVectorArrayCount; ++i) {
            const D3DXVECTOR4& v = m_pVectorArray[i];
            LogPrint(&g_MainLog, "TVVectorArray[%i]:(%f, %f, %f, %f)", i, v.x, v.y, v.z, v.w);
        }
        break;
    case TVMatrixArray:
        for (int32_t i = 0; i < m_nMatrixArrayCount; ++i) {
            // The 18-space indent equals the length of a label such as "TVMatrixArray[3]:" plus
            // its bracket, so the rows line up for one-digit indexes.
            const std::string first = FormatToRotatingBuffer("TVMatrixArray[%i]:", i);
            PrintMatrixRows(m_pMatrixArray[i], first.c_str(), "                  ");
        }
        break;
    default:
        LogPrint(&g_MainLog, "Error in %s, line %u\n", "include/Engine/Effect", 86u);
        break;
    }
}
