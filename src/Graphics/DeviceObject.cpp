// Registration of device objects with the render-state manager.
#include "Graphics/DeviceObject.h"

#include "Graphics/RenderStateManager.h"

CDeviceObject::CDeviceObject()
{
    CRenderStateManager::Instance()->AddDeviceObject(this);
}

CDeviceObject::~CDeviceObject()
{
    CRenderStateManager::Instance()->RemoveDeviceObject(this);
}
