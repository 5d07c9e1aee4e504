// Words of effect files turned into Direct3D 9 numbers: the names of render,
// texture-stage and sampler states, transforms and vertex-declaration fields,
// and the literal values each state accepts. Names and enumeration values are
// read without regard to case. A failed lookup leaves `expected` non-empty
// (what would have been accepted) and returns 0; nothing is raised.
// Tables are built on first use; one parsing thread at a time.
#pragma once
#include <cstdint>
#include <string>

int LookupRenderStateName(const std::string& name, std::string& expected);
int LookupTextureStageStateName(const std::string& name, std::string& expected);
int LookupSamplerStateName(const std::string& name, std::string& expected);
int LookupTransformName(const std::string& name, std::string& expected);
int LookupDeclType(const std::string& name, std::string& expected);
int LookupDeclUsage(const std::string& name, std::string& expected);

uint32_t ParseRenderStateValue(const std::string& text, int state, std::string& expected);
uint32_t ParseTextureStageValue(int state, const std::string& text, std::string& expected);
uint32_t ParseSamplerStateValue(int state, const std::string& text, std::string& expected);
