// The lazily created process-wide instance of a class: Instance creates it on
// first call, Set replaces it (deleting the previous one), Get reads it
// without creating. Main thread only.
#pragma once

template <class T>
class singleton {
public:
    static T* Instance()
    {
        if (!s_pInstance)
            Store(new T());
        return s_pInstance;
    }
    static T* Get() { return s_pInstance; }
    static void Set(T* instance)
    {
        if (instance == s_pInstance)
            return;
        T* previous = s_pInstance;
        Store(instance);
        delete previous;
    }

protected:
    singleton() = default;
    ~singleton()
    {
        // A deleted instance stops being the process-wide one. Compared as
        // the base, which is all that is left of it here.
        if (s_pBase == this)
            Store(nullptr);
    }

private:
    static void Store(T* instance)
    {
        s_pInstance = instance;
        s_pBase = instance;
    }

    static inline T* s_pInstance = nullptr;
    static inline singleton* s_pBase = nullptr;
};
