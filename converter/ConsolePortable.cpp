// Systems other than Windows: a console program's window does not vanish with it.
#include "converter/Console.h"

void KeepFailureReadable() {
}
