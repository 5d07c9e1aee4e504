// The built-in values text from the program's own resources.
#include "Utils/TuningControl/TuningControl.h"

#include <windows.h>

// Takes the length from SizeofResource, since resource bytes carry no promised terminator. When
// the resource can't be found or locked, text is left empty and the result is false.
bool TuningControl::ReadControlResource(int id, std::string& text)
{
    text.clear();
    HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "CONTROLFILE");
    if (!info)
        return false;
    HGLOBAL handle = LoadResource(nullptr, info);
    const void* data = handle ? LockResource(handle) : nullptr;
    if (!data)
        return false;
    text.assign(static_cast<const char*>(data), SizeofResource(nullptr, info));
    return true;
}
