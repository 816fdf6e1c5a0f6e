// Lumidra: tests DNS servers for their response time and proposes the two best.
// Without arguments it opens its window; with arguments it runs headless and
// never starts Qt's GUI, so it needs no display.

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <iostream>

#include "Application.h"
#include "BackgroundCall.h"
#include "CommandLineMain.h"
#include "Measurement.h"
#include "ProgramWindows.h"
#include "TestRun.h"
#include "Unit1.h"
#include "base/DatagramSocket.h"

int main(int argc, char** argv) {
    net::KeepReceiveTimestampsOn();
    nameserver::KeepLargeBlocksApart();
    if (argc > 1) {
        // The system's error texts (strerror) in the user's language, as
        // the window has them through Qt. Only the messages: numbers and
        // their parsing stay in the C locale.
        std::setlocale(LC_MESSAGES, "");
        return cli::RunCommandLine({argv + 1, argv + argc}, net::CreateRequestClient, std::cout,
                                   std::cerr);
    }
    ui::Application app(argc, argv);
    ui::ProgramWindows windows;
    windows.Form1->show();
    const int status = app.exec();
    // A call to a system service may still be under way. Every file is
    // written by then; after a hung daemon's few seconds the program ends
    // without tearing down the bus library under that call.
    if (!ui::WaitForBackgroundCalls(std::chrono::seconds(5)))
        std::_Exit(status);
    return status;
}
