#pragma once

#include <QString>

class IniFile;
class QWidget;

// A window's size, position and maximized state in the settings file, in the section named after
// the window's objectName. Sizes and positions are those of the outer frame.

// Reads and applies width, height, left, top and then the maximized flag. A placement that lies
// outside every screen is moved onto the primary screen.
void LoadPlacement(QWidget* window, const IniFile& ini);

// The frame's size is known only once a window is shown, and with some window managers only a
// little later: call this when the window is shown, moved or resized until it returns true, so
// that a size read by LoadPlacement is the outer size and does not grow by the frame on every run.
bool FinishPlacement(QWidget* window);

// Writes the maximized flag and, when the window is not maximized, its size and position, into
// the copy in memory (IniFile::Save puts it on disk).
void SavePlacement(QWidget* window, IniFile& ini);

// Moves the window onto the primary screen when its frame meets no screen at all.
void KeepOnScreen(QWidget* window);
