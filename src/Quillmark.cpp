// The program's entry: the single application object. The framework's entry point runs its
// InitInstance, which holds the whole start-up (see XWApp).
#include "XWApp.h"

CXWApp theApp;
