#pragma once

#include <QDialog>

namespace ui {

class TForm3;

// The list update dialog.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    void setUrlPrompt(TForm3* urlPrompt) { Form3_ = urlPrompt; }

private:
    TForm3* Form3_ = nullptr;
};

}  // namespace ui
