// Units on the fixed-step frame clock, each with a root node of its own,
// listed by one manager without scripts or scene.
#pragma once
#include <gtest/gtest.h>

#include "Engine/Object.h"
#include "Units/Unit.h"
#include "Units/UnitManager.h"
#include "Utils/Timer.h"

#include <memory>
#include <string>
#include <vector>

namespace units_test {

class UnitWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnableDebugTimer();
        GetGlobalTimer()->SetTime(0);
        SetStep(0.1f);
        manager = std::make_unique<UnitManager>(nullptr);
        UnitCollisionsEnabled = false;
    }
    void TearDown() override
    {
        UnitCollisionsEnabled = false;
        units.clear();  // before the manager and the nodes they point at
        manager.reset();
    }
    static void SetStep(float seconds) { GetGlobalTimer()->SetSpeed(seconds); }
    static void Frame() { GetGlobalTimer()->Update(); }
    CUnit* MakeUnit(const std::string& name, const D3DXVECTOR3& p, float radius = 1,
                    const D3DXVECTOR3& direction = D3DXVECTOR3(1, 0, 0))
    {
        roots.push_back(std::make_unique<Object>(name + "_Dummy"));
        units.push_back(std::make_unique<CUnit>());
        CUnit* unit = units.back().get();
        unit->m_Name = name;
        unit->m_pRootObject = roots.back().get();
        unit->m_Position = p;
        unit->m_Direction = direction;
        unit->m_fRadius = radius;
        unit->m_bPositionFromSurface = false;
        manager->AdoptUnit(unit);
        return unit;
    }

    std::unique_ptr<UnitManager> manager;
    std::vector<std::unique_ptr<Object>> roots;
    std::vector<std::unique_ptr<CUnit>> units;
};

}  // namespace units_test
