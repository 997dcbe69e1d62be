// The clipboard: one opener at a time (OpenClipboard fails while another thread holds it open), one
// block per format. Text goes in as CF_TEXT, bytes in the ANSI code page ending at their first zero.
// On a desktop (the SDL display) CF_TEXT is the desktop's text, so other programs see what is copied
// here and a paste takes what they copied: it goes out as UTF-8 and comes back in code page 932, a
// character with no code there as '?'. Headless, and for every other format, the blocks are the
// process's own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct WindowObject;

constexpr uint32_t CF_TEXT = 1;
// The largest block the clipboard takes or hands back.
constexpr size_t kMaxClipboardBytes = size_t(64) << 20;

// False while another thread holds the clipboard open (the owner is recorded, not used).
bool OpenClipboard(WindowObject* owner);
// False when the calling thread does not hold it open.
bool CloseClipboard();
// Drops every block (the desktop's text as well); false unless the calling thread holds the clipboard
// open.
bool EmptyClipboard();
// Stores a copy of the bytes (up to length or their first zero) under the format; false unless the
// calling thread holds the clipboard open, or when the block is beyond the bound or the desktop
// refuses it.
bool SetClipboardData(uint32_t format, const char* bytes, size_t length);
// A copy of the format's block; false when the clipboard is not open in this thread, holds none, or
// the desktop's text is beyond the bound in code page 932.
bool GetClipboardData(uint32_t format, std::string* bytes);
bool IsClipboardFormatAvailable(uint32_t format);

}  // namespace platform
