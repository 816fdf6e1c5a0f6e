#pragma once

#include <memory>

namespace ui {

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TFueber;

// The program's five windows, created once at start in their fixed order; the
// main window comes first and owns the four dialogs.
struct ProgramWindows {
    std::unique_ptr<TForm1> Form1;
    TForm2* Form2 = nullptr;
    TForm3* Form3 = nullptr;
    TForm4* Form4 = nullptr;
    TFueber* Fueber = nullptr;

    ProgramWindows();
    ~ProgramWindows();
};

}  // namespace ui
