#pragma once

#include <gtest/gtest.h>

#include <QStringList>

#include "ErrorReport.h"
#include "TempDir.h"
#include "stage.h"

namespace testing_support {

// For tests of the windows: a fresh program folder that is also the current
// directory, a scratch home folder, and the error reports collected instead
// of shown.
class WindowTest : public ::testing::Test {
protected:
    WindowTest() : cwd_(dir_.path()) {
        stage::SetProgramPathForTesting(dir_.file("lumidra"));
        ui::SetErrorReportObserver([this](const QString& message) { reports_ << message; });
    }
    ~WindowTest() override {
        ui::SetErrorReportObserver({});
        stage::SetProgramPathForTesting(std::nullopt);
    }

    TempDir dir_;
    CurrentDirectory cwd_;
    TempDir home_;
    ScopedVariable homeVariable_{"HOME", home_.path()};
    ScopedVariable configHome_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedVariable dataHome_{"XDG_DATA_HOME", std::nullopt};
    QStringList reports_;
};

}  // namespace testing_support
