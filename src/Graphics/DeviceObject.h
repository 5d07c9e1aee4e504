// Base of every object holding Direct3D resources that a device reset
// invalidates. Registered with the render-state manager from construction to
// destruction; told, in registration order, to release those resources just
// before the device is reset. Nothing tells it afterwards: each object
// creates its resources again on next use. Main thread only.
#pragma once

class CDeviceObject {
public:
    CDeviceObject();
    CDeviceObject(const CDeviceObject&) = delete;
    CDeviceObject& operator=(const CDeviceObject&) = delete;
    virtual ~CDeviceObject();

    // Releases what a reset invalidates and clears the pointers to it; keeps
    // CPU copies, sizes and settings; creates nothing; safe when empty.
    virtual void OnLostDevice() = 0;
};
