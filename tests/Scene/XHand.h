// A person's hand on an X server, through XTest: pointer moves, buttons and
// keys. Kept apart from the engine's headers, whose names (Font, ...) Xlib
// also defines.
#pragma once

namespace xhand {

class Hand {
public:
    explicit Hand(const char* display);
    ~Hand();
    Hand(const Hand&) = delete;
    Hand& operator=(const Hand&) = delete;
    bool Connected() const { return m_display != nullptr; }
    void MoveTo(int x, int y);
    void MoveBy(int dx, int dy);
    void Button(unsigned button, bool down);
    // A key by its X keysym name ("Up", "Control_L", "3").
    void Key(const char* name, bool down);
    bool Viewable(unsigned long window);

private:
    void* m_display = nullptr;
};

}  // namespace xhand
