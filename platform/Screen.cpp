/*
 * Holds the process-wide screen: the installed one, or a windowless default when none is
 * installed.
 */
#include "platform/Screen.h"

namespace plat {
namespace {

TScreen windowless;
TScreen* installed = nullptr;

}  // namespace

TScreen::~TScreen() = default;

void SetScreen(TScreen* screen) { installed = screen; }

TScreen& Screen() { return installed != nullptr ? *installed : windowless; }

}  // namespace plat
