// The product scene generator's parts: the village pack, the sky pack and
// the sky's cube maps. Each returns false with a reason on failure.
#pragma once
#include <string>

#include "Scene/Scene.pb.h"
#include "TexGen.h"

namespace scenegen {

// World scale: ten units are one metre; Z is up; the lake's water lies at
// z = 0.
constexpr float kUnitsPerMetre = 10.0f;

// Ground height of the landscape at (x, y).
float Ground(float x, float y);

bool BuildVillage(texgen::Device& device, ScenePack::Scene* scene, std::string* error);
bool BuildSky(texgen::Device& device, ScenePack::Scene* scene, std::string* error);
// "Units.sss": the family and their dog as skinned characters, with the
// markers of their walks and places.
bool BuildPeople(ScenePack::Scene* scene, std::string* error);
// "Environment.dds" and "Specular.dds": the sky as cube maps.
std::string EnvironmentCube();
std::string SpecularCube();

}  // namespace scenegen
