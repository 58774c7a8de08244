// The entry of a framework program: linked as an object so that it is the program's main.
#include "mfc/afxwin.h"

int main(int argc, char** argv) {
    return AfxWinMain(argc, argv);
}
