#ifndef TINDREL_WIDGETS_INPUTFEEDBACK_H
#define TINDREL_WIDGETS_INPUTFEEDBACK_H

#include <QPalette>

// The palettes by which the dialogs' fields show their input: a text that cannot be used, and a usable
// value that rounding will change. Only the Base colour differs from the application's palette, in
// every colour group.
QPalette errorInputPalette();
QPalette warningInputPalette();

#endif
