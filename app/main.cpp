// The entry of TOLVANE.exe: initialise the application object, set its title, create Form1
// from its stored description as the main window, and run the message loop until it closes.
#include <windows.h>

#include "app/Unit1.h"
#include "platform/Platform.h"
#include "platform/win32/widgets/Application.h"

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
