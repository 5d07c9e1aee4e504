// The built-in values text from the program's resources.
#include "Utils/TuningControl/TuningControl.h"

bool TuningControl::ReadControlResource(int /*id*/, std::string& text)
{
    // This program carries no resource table yet: the resource is missing.
    text.clear();
    return false;
}
