// The desktop output of the wallpaper mode: the renderer that shows frames
// behind the desktop icons and the desktop state it saves and restores.
// This build has no desktop renderer: InitWallpaperOutput reports the output
// absent, so no object of this class is made and wallpaper mode ends through
// the device set-up's failure path.
#pragma once

class RenderToDesktop {
public:
    bool IsInitialized() const { return m_bInitialized; }

private:
    bool m_bInitialized = false;
};
