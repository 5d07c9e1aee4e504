// One tuning value mirrored into a Lua global: the value "LuaVariables." +
// name is written to the global on every update and, when asked, handed to a
// script function run in a fresh coroutine (a function that yields is
// abandoned and starts again from its first line next time). The proxy owns
// these and updates them all after every tuning change. Main thread only.
#pragma once
#include <string>

struct lua_State;
class TuningControl;

class LuaCtrlValue {
public:
    LuaCtrlValue(const std::string& variableName, const std::string& tuningName, const std::string& functionName,
                 bool callFunction, TuningControl* tuningControl);

    void Update(lua_State* L);

    const std::string& GetVariableName() const { return m_VariableName; }
    const std::string& GetTuningName() const { return m_TuningName; }
    const std::string& GetFunctionName() const { return m_FunctionName; }
    bool GetCallFunction() const { return m_bCallFunction; }

private:
    std::string m_VariableName;
    std::string m_TuningName;
    std::string m_FunctionName;
    bool m_bCallFunction;
    TuningControl* m_pTuningControl;
};

// The value of a tuning value (created with 0 when missing), marked used as
// every read from Lua marks it.
float ReadUsedTuningValue(TuningControl* control, const std::string& name);

enum class CoroutineOutcome {
    kFinished,  // returned or yielded
    kFailed,    // creating or resuming failed; logged as "LUA: ..."
    kError,     // the coroutine ended in an error; the text is handed back
};

// Runs a script function in a new coroutine, stored in the global
// coroutineGlobal and resumed once. The stack holds the function and then
// argumentCount arguments; all are removed, and the stack is left as it was
// below them. Creating and resuming run as protected calls. When creating
// fails, the error text is stored in the global and, with
// resumeAfterCreateFailure, resuming it is attempted all the same (and fails
// in turn).
CoroutineOutcome RunInCoroutine(lua_State* L, const char* coroutineGlobal, int argumentCount,
                                bool resumeAfterCreateFailure, std::string* error);
