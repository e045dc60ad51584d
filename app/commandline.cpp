#include "app/tindrel.h"

// Placeholder until the command-line run lands: every start with arguments opens the window.
bool Tindrel::execCommandLine(int, char**)
{
    return false;
}
