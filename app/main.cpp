// The entry of TOLVANE.exe: initialise the application object, set its title, create Form1
// from its stored description as the main window, and run the message loop until it closes.
#include <windows.h>

#include <cstdlib>

#include "app/Unit1.h"
#include "platform/Platform.h"
#include "platform/win32/widgets/Application.h"

// Stands in for the C++ runtime's own handler of an exception nobody caught. That one writes
// the exception's demangled type to standard error, which a window program does not have,
// and brings the whole demangler (about 60 KB) into the statically linked program. Every
// error is caught and shown in a box before it could get this far, so ending is all it does.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    Application& application = TheApplication();
    try {
        application.Initialize(instance);
        application.SetTitle("TOLVANE");
        TForm1 form1(application);
        form1.Create();
        return application.Run(form1);
    } catch (const std::exception& error) {
        // Start-up itself failed (a window or resource could not be made).
        application.ShowException(error);
        return 1;
    }
}
