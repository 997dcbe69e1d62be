// Popup menus: a list of string items, each enabled or greyed, tracked at a screen point. While it is
// tracked the menu shows as a window of its own on top of the others; the user picks an item with the
// mouse or with Up, Down and Return, and Escape, Alt or a click outside dismisses it. The chosen item's
// id comes to the owner window as WM_COMMAND.
#pragma once
#include <cstdint>

#include "platform/Window.h"

namespace platform {

struct MenuObject;
using HMENU = MenuObject*;

// Item flags. A label may hold a Tab: the part after it (a key name) is shown right-aligned.
constexpr uint32_t MF_STRING = 0x0000;
constexpr uint32_t MF_ENABLED = 0x0000;
constexpr uint32_t MF_GRAYED = 0x0001;
// Tracking: the item is chosen with the left button's release, or with either button's.
constexpr uint32_t TPM_LEFTBUTTON = 0x0000;
constexpr uint32_t TPM_RIGHTBUTTON = 0x0002;

HMENU CreatePopupMenu();
// False for null or a handle that names no live menu.
bool DestroyMenu(HMENU menu);
// Appends a string item; text is code page 932.
bool AppendMenu(HMENU menu, uint32_t flags, uintptr_t id, const char* text);
// The items as appended; -1 (or 0xFFFFFFFF for the state) for a dead menu or an index past them.
int32_t GetMenuItemCount(HMENU menu);
uintptr_t GetMenuItemID(HMENU menu, int32_t index);
uint32_t GetMenuState(HMENU menu, int32_t index);
bool GetMenuString(HMENU menu, int32_t index, std::string* text);

// Shows the menu with its top left at the screen point (moved inside the screen) and runs until an
// item is chosen or the menu dismissed, dispatching the thread's other messages meanwhile; keys go to
// the menu. A chosen enabled item's WM_COMMAND (wParam the id) is posted to the owner. False when the
// menu cannot be shown; a WM_QUIT met meanwhile ends it and is posted again for the caller's loop.
bool TrackPopupMenu(HMENU menu, uint32_t flags, int32_t x, int32_t y, int32_t reserved, HWND owner,
                    const RECT* unused);
// The window of the menu being tracked on any thread, null when none shows.
HWND GetTrackedMenuWindow();

}  // namespace platform
