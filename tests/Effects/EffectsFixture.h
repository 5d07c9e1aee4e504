// A null-backend device under the render-state cache, and a helper that
// parses an effect text and keeps the parser's messages.
#pragma once
#include "Effects/EffectParser.h"
#include "Graphics/GraphicsFixture.h"

#include "Engine/Effect.h"

#include <memory>
#include <string>
#include <vector>

class EffectsTest : public GraphicsTest {
protected:
    void ReleaseTestObjects() override
    {
        effect.reset();
        parser.reset();
    }

    // Parses into a fresh effect; the parser stays for inspection.
    bool Parse(const std::string& text)
    {
        effect = std::make_unique<Effect>();
        parser = std::make_unique<EffectParser>();
        return parser->Parse(text.data(), text.size(), effect.get());
    }

    const std::vector<std::string>& Messages() const { return parser->GetMessages(); }

    static std::string Wrap(const std::string& passBody)
    {
        return "<Effect><Name>T</Name><Technique><Name>A</Name><Pass>" + passBody +
               "</Pass></Technique></Effect>";
    }

    std::unique_ptr<Effect> effect;
    std::unique_ptr<EffectParser> parser;
};

// A vertex shader in HLSL that reads the generated matrix declaration.
inline const char* kHlslVertex =
    "<VertexShader><Declaration><Stream>"
    "<Register Number='0' Type='Float3' Semantics='Position'/>"
    "</Stream></Declaration>"
    "<Code Type='HLSL'><![CDATA[float4 main(float3 p : POSITION) : POSITION\n"
    "{ return mul(float4(p, 1), WorldViewProjectionMatrix); }\n]]></Code></VertexShader>";
