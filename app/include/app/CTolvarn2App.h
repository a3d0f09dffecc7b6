// The application object: it shows the settings dialog, and the program ends with it.
#pragma once

#include "tolvarn2/platform/CWinApp.h"
#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

class CTolvarn2App : public CWinApp {
public:
    // No name given: the application's name is string 57344.
    CTolvarn2App() = default;

    // Runs the settings dialog; always FALSE, so the program ends when it closes.
    BOOL InitInstance() override;
};
