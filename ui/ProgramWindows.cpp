/*
 * Creates the main window, then the dialogs as its children, then links them once all exist.
 */
#include "ProgramWindows.h"

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "ueber.h"

namespace ui {

ProgramWindows::ProgramWindows() : Form1(std::make_unique<TForm1>()) {
    Form2 = new TForm2(Form1.get());
    Form3 = new TForm3(Form1.get());
    Form4 = new TForm4(Form1.get());
    Fueber = new TFueber(Form1.get());
    Form2->setUrlPrompt(Form3);
    Form1->setDialogs(Form2, Form4, Fueber);
}

// Defined here because unique_ptr needs the complete TForm1 to delete it.
ProgramWindows::~ProgramWindows() = default;

}  // namespace ui
