// The main storage over one memory storage in which a fuzz target puts each
// input as a file; made once per process, with the log keeping only its
// latest lines in memory.
#pragma once

#include "Storage/Storage.h"
#include "Storage/MemoryStorage.h"
#include "Utils/Log.h"

inline Storage::CMemoryStorage& MemoryInput()
{
    static Storage::CMemoryStorage* input = [] {
        g_MainLog.SetLineLimit(0);
        auto* storage = new Storage::CMemoryStorage;
        Storage::CMainStorage::SetInstance(new Storage::CMainStorage());
        Storage::CMainStorage::Instance()->AddStorage(storage, true);
        return storage;
    }();
    return *input;
}
