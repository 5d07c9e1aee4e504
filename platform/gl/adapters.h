// The adapters the `gl` backend reports: the displays' adapter model with
// the identifier texts of the GL renderer (read once from a headless
// context) and its largest texture size.
#pragma once
#include <d3d9_test.h>

#include <vector>

namespace d3d9gl {

std::vector<d3d9_test::Adapter> DisplayAdapters();

}  // namespace d3d9gl
