// D3DX 9: maths, textures, shader front ends and mesh helpers.
#pragma once
#include "d3d9.h"
#include "d3dx9math.h"
#include "d3dx9mesh.h"
#include "d3dx9shader.h"
#include "d3dx9tex.h"
