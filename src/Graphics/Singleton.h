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
            s_pInstance = new T();
        return s_pInstance;
    }
    static T* Get() { return s_pInstance; }
    static void Set(T* instance)
    {
        if (instance == s_pInstance)
            return;
        T* previous = s_pInstance;
        s_pInstance = instance;
        delete previous;
    }

protected:
    singleton() = default;
    ~singleton()
    {
        // A deleted instance stops being the process-wide one.
        if (s_pInstance == static_cast<T*>(this))
            s_pInstance = nullptr;
    }

private:
    static inline T* s_pInstance = nullptr;
};
