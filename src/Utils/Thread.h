// Worker threads for objects that stream on their own thread: an owner
// derives from CThreadImpl<Owner> and gets a thread, created suspended, that
// runs Owner::Run once resumed. The owner must end the thread (stop flag, or
// Terminate) before it is destroyed; the destructor only closes the handle.
// Suspend and Terminate of another thread take effect at its next Sleep or
// wait (see winbase.h).
#pragma once
#include <windows.h>

template <int N>
class CThreadT {
public:
    CThreadT() = default;
    CThreadT(const CThreadT&) = delete;
    CThreadT& operator=(const CThreadT&) = delete;
    virtual ~CThreadT()
    {
        if (m_hThread)
            CloseHandle(m_hThread);
    }
    virtual HANDLE GetHandle() { return m_hThread; }

    DWORD Resume() { return ResumeThread(m_hThread); }
    DWORD Suspend() { return SuspendThread(m_hThread); }
    bool Terminate() { return TerminateThread(m_hThread, 0) != FALSE; }

protected:
    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;
};

template <class Owner, class Base = CThreadT<1>>
class CThreadImpl : public Base {
public:
    CThreadImpl()
    {
        this->m_hThread = CreateThread(nullptr, 0, &CThreadImpl::StartRoutine, this, CREATE_SUSPENDED,
                                       &this->m_dwThreadId);
    }

private:
    static DWORD WINAPI StartRoutine(LPVOID parameter)
    {
        Owner* owner = static_cast<Owner*>(static_cast<CThreadImpl*>(parameter));
        return static_cast<DWORD>(owner->Run());
    }
};
