// Entry of the widget tests: one application object on Qt's offscreen
// platform unless the environment names another.

#include <gtest/gtest.h>

#include <chrono>

#include "Application.h"
#include "BackgroundCall.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    ui::Application app(argc, argv);
    const int status = RUN_ALL_TESTS();
    // A window's calls to the system's services end within their timeouts.
    ui::WaitForBackgroundCalls(std::chrono::seconds(30));
    return status;
}
