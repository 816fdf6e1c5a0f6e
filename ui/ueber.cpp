/*
 * Builds a fixed-size about window and draws the SVG artwork for it and for the program icon. The
 * constructor lays out the widgets at fixed pixel positions. Showing and hiding both pass through
 * setVisible, which loads the stored position just before the window appears and saves it just
 * before it goes. Clicks on the link label arrive through eventFilter and end in openUrl_, so a
 * replaced opener receives them too.
 */
#include "ueber.h"

#include <QDesktopServices>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSvgRenderer>

#include "ErrorReport.h"
#include "stage.h"

// The picture is compiled into this static library; nothing else would pull it in.
static void LoadPictureResources() {
    // Q_INIT_RESOURCE does not work inside a namespace, so the function around it stands outside
    // ui.
    Q_INIT_RESOURCE(resources);
}

namespace ui {
namespace {

// The fixed client area; with the window frame the window measures about 700 x 330.
constexpr QSize kClientSize(696, 304);

const char* const kMemoLines[] = {
    "Kavrosil®",
    "Softwareentwicklung",
    "Musterweg 7",
    "01234 Beispielstadt",
    "Deutschland",
    "",
    "Lumidra 2010/04",
    "",
    "Dieses Programm darf für private Zwecke",
    "kostenlos genutzt und unverändert",
    "weitergegeben werden. Eine Gewähr für die",
    "Ergebnisse der Messungen wird nicht übernommen.",
    "",
    "Alle Rechte vorbehalten.",
};

}  // namespace

QPixmap ProductPicture(QSize size) {
    LoadPictureResources();
    QPixmap picture(size);
    // A new QPixmap holds undefined pixels, so it is cleared before the SVG is drawn over it.
    picture.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/lumidra/lumidra.svg"));
    QPainter painter(&picture);
    renderer.render(&painter);
    return picture;
}

QIcon ProgramIcon() {
    LoadPictureResources();
    QIcon icon;
    QSvgRenderer renderer(QStringLiteral(":/lumidra/lumidra-icon.svg"));
    // Each size is rendered from the vector source, so the 16 pixel icon is not a shrunken 256
    // pixel one.
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        icon.addPixmap(pixmap);
    }
    return icon;
}

TFueber::TFueber(QWidget* parent)
    : FixedDialog(parent, "Fueber", QString::fromUtf8(" Über Lumidra"), kClientSize,
                  QPoint(190, 174)),
      openUrl_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    Panel1 = Placed(new QFrame(this), "Panel1", {8, 8, 324, 270});
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Image1 = Placed(new QLabel(Panel1), "Image1", {7, 7, 310, 255});
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(ProductPicture(QSize(310, 255)));

    // Created after Image1 under the same parent, so it is stacked above the picture; its filled
    // background keeps the artwork from showing through the text.
    Label1 =
        Placed(new QLabel(QUrl(kMakerWebAddress).host(), Panel1), "Label1", {93, 241, 153, 16});
    Label1->setAlignment(Qt::AlignCenter);
    QFont linkFont = Label1->font();
    linkFont.setPixelSize(13);
    linkFont.setBold(true);
    Label1->setFont(linkFont);
    Label1->setAutoFillBackground(true);
    QPalette linkColours = Label1->palette();
    linkColours.setColor(QPalette::Window, linkColours.color(QPalette::Light));
    linkColours.setColor(QPalette::WindowText, linkColours.color(QPalette::Link));
    Label1->setPalette(linkColours);
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->installEventFilter(this);

    Memo1 = Placed(new QPlainTextEdit(this), "Memo1", {339, 9, 337, 232});
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QStringList lines;
    for (const char* line : kMemoLines)
        lines << QString::fromUtf8(line);
    Memo1->setPlainText(lines.join('\n'));

    Button1 = addButton("Button1", QString::fromUtf8("Schließen"), QRect(600, 248, 75, 25));
    // 285 + 19 = 304, so the bar ends exactly at the lower edge of kClientSize.
    StatusBar1 = addStatusBar({0, 285, 696, 19});

    setTabOrder(Memo1, Button1);
    Button1->setFocus();
    connect(Button1, &QPushButton::clicked, this, &TFueber::Button1Click);
}

void TFueber::setVisible(bool visible) {
    // Only a real change passes these checks: a second show() on an open window does not move it
    // back to the stored position.
    if (visible && !isVisible())
        FormShow();
    if (!visible && isVisible())
        FormHide();
    FixedDialog::setVisible(visible);
}

void TFueber::FormShow() {
    // An unreadable settings file is reported; the window opens all the same,
    // at the position read so far.
    // One move with both edges: reading x() back between two moves of a
    // hidden window can give a frame position that is not yet up to date.
    int left = x();
    int top = y();
    // Both values start as the current position. If left loads as 50 and loading top then throws,
    // the window moves to 50 and its old y().
    RunReportingErrors(this, [&] {
        left = stage::LoadFormLeft(objectName().toStdString(), left);
        top = stage::LoadFormTop(objectName().toStdString(), top);
    });
    move(left, top);
}

void TFueber::FormHide() {
    RunReportingErrors(this,
                       [this] { stage::SaveFormPosition(objectName().toStdString(), x(), y()); });
}

void TFueber::Label1Click() {
    openUrl_(QUrl(kMakerWebAddress));
}

void TFueber::Button1Click() {
    // Closing hides the window through setVisible(false), and that saves the position.
    close();
}

bool TFueber::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested before the cast, since only a mouse event may be read as QMouseEvent.
    if (watched == Label1 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Label1Click();
        return true;
    }
    return FixedDialog::eventFilter(watched, event);
}

}  // namespace ui
