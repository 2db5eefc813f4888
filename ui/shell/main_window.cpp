#include "ui/shell/main_window.h"

#include <QMouseEvent>
#include <QTabBar>
#include <QWindow>

#include "core/shell/window_commands.h"
#include "ui/chrome/drop_shadow.h"
#include "ui/shell/controls.h"
#include "ui/shell/default_picture.h"

namespace corvane {
namespace {

constexpr int kWidth = 854;
constexpr int kHeight = 480;
// The shadow's colour value: red 5, green 0, blue 0 in the desktop's 0x00BBGGRR order.
constexpr quint32 kShadowColor = 5;

// The minimise and close glyphs are white on a dark translucent disc: it hardly shows on the
// dark default picture, and keeps them readable on a light one or on the bare background a
// failed picture leaves.
const char* const kStyle = R"(
QPushButton { color: #ffffff; background: #2f7de1; border: none; border-radius: 4px; }
QPushButton:hover { background: #4a90ea; }
QPushButton:pressed { background: #2566bb; }
QPushButton:disabled { background: #9bb7de; }
#按钮EX10 { border-radius: 18px; }
#按钮EX4, #按钮EX3 { color: #2f7de1; background: #ffffff; border: 1px solid #2f7de1; }
#按钮_最小化, #按钮_关闭 {
    color: #ffffff; background: rgba(0, 0, 0, 128); border-radius: 10px; font-size: 16px;
}
#按钮_最小化:hover { background: rgba(0, 0, 0, 190); }
#按钮_关闭:hover { background: #e0463c; }
#选择框EX4 { color: #ffffff; }
#第一步, #第二步, #第三步, #第四步 { background: rgba(248, 250, 255, 238); }
QTabWidget::pane { border: none; }
QLabel { color: #2c3a52; background: transparent; }
#标签EX2, #标签EX1, #标签EX7 { color: #2f7de1; }
#标签EX2 { border-radius: 13px; }
QLineEdit { border: 1px solid #b8c6dc; border-radius: 3px; padding: 0 6px; background: #ffffff; }
QGroupBox { border: none; }
QProgressBar { border: none; border-radius: 3px; background: #dde5f2; }
QProgressBar::chunk { border-radius: 3px; background: #2f7de1; }
)";

}  // namespace

MainWindow::MainWindow(AppState& state, UserDialogs& dialogs, MusicPlayer& music, QWidget* parent)
    : QWidget(parent), state_(state), dialogs_(dialogs), music_(music) {
    setObjectName(QStringLiteral("主窗口"));
    setWindowTitle(QStringLiteral("Corvane下载器"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(kWidth, kHeight);
    engineClient_ =
        std::make_unique<EngineWorker>([channel = calls_.Channel()](EngineWorker::Answer answer) {
            channel->Post(std::move(answer));
        });
    gameLauncher_ = new GameLauncher(calls_.Channel(), this);
    BuildControls();
    ConnectCommands();
}

void MainWindow::BuildControls() {
    setStyleSheet(QString::fromUtf8(kStyle));

    窗口EX1 = new SkinPanel(this);
    窗口EX1->setGeometry(0, 0, kWidth, kHeight);
    窗口EX1->SetPicture(DefaultBackgroundPicture());

    选择框EX4 = MakeCheckBox(QStringLiteral("选择框EX4"), QStringLiteral("音乐"),
                             QRect(749, 19, 48, 16), this);
    // Grown to its text, it keeps its right edge beside the minimise button.
    选择框EX4->move(749 + 48 - 选择框EX4->width(), 19);
    选择框EX4->setChecked(true);
    按钮_最小化 = MakeButton(QStringLiteral("按钮_最小化"), QStringLiteral("—"),
                             QRect(797, 16, 20, 20), this);
    按钮_关闭 =
        MakeButton(QStringLiteral("按钮_关闭"), QStringLiteral("×"), QRect(821, 16, 20, 20), this);

    选择夹EX1 = new QTabWidget(this);
    选择夹EX1->setObjectName(QStringLiteral("选择夹EX1"));
    选择夹EX1->setGeometry(0, 309, kWidth, 176);
    选择夹EX1->tabBar()->hide();
    第一步 = new WelcomePage;
    第二步 = new DirectoryPage;
    第三步 = new DownloadPage;
    第四步 = new FinishedPage;
    for (QWidget* page : {static_cast<QWidget*>(第一步), static_cast<QWidget*>(第二步),
                          static_cast<QWidget*>(第三步), static_cast<QWidget*>(第四步)}) {
        page->setAttribute(Qt::WA_StyledBackground);
        选择夹EX1->addTab(page, page->objectName());
    }

    窗口EX2 = new InformationPanel(this);

    时钟1 = new WindowTimer(QStringLiteral("时钟1"), this);
    时钟2 = new WindowTimer(QStringLiteral("时钟2"), this);
    时钟3 = new WindowTimer(QStringLiteral("时钟3"), this);
}

void MainWindow::ConnectCommands() {
    connect(按钮_最小化, &QPushButton::clicked, this, &MainWindow::OnMinimise);
    connect(按钮_关闭, &QPushButton::clicked, this, &MainWindow::OnClose);
    connect(选择框EX4, &QCheckBox::toggled, this, &MainWindow::OnMusicToggled);
    connect(第一步->按钮EX10, &QPushButton::clicked, this, &MainWindow::OnLoadDownloadDirectory);
    connect(第一步->标签EX2, &ClickLabel::Clicked, this, &MainWindow::OnLoadDownloadDirectory);
    connect(第一步->标签EX1, &ClickLabel::Clicked, this, &MainWindow::OnShowNotice);
    connect(第二步->标签EX7, &ClickLabel::Clicked, this, &MainWindow::OnShowNoticeWithReadButton);
    connect(窗口EX2->按钮EX1, &QPushButton::clicked, this, &MainWindow::OnPanelRead);
    connect(窗口EX2->安装错误按钮, &QPushButton::clicked, this,
            &MainWindow::OnChooseInstallLocation);
    connect(第二步->按钮EX4, &QPushButton::clicked, this, &MainWindow::OnBack);
    connect(第二步->按钮EX3, &QPushButton::clicked, this, &MainWindow::OnBrowse);
    connect(第二步->按钮EX2, &QPushButton::clicked, this, &MainWindow::OnStartButton);
    connect(第四步->按钮EX6, &QPushButton::clicked, this, &MainWindow::OnLaunch);
}

int MainWindow::WizardPage() const {
    return 选择夹EX1->currentIndex() + 1;
}

void MainWindow::SetWizardPage(int page) {
    if (page >= 1 && page <= 选择夹EX1->count()) {
        选择夹EX1->setCurrentIndex(page - 1);
    }
}

void MainWindow::OnCreated() {
    AttachShadow(this, kShadowColor);
    // The fade starts from transparent, so the window never flashes at full opacity first.
    窗口EX1->RunTransition(SkinPanel::Transition::FadeIn);
    show();
    if (!state_.remote.musicUrl.empty()) {
        music_.PlayLooped(MusicFilePath(state_.workDir));
    }
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        // The window has no frame to drag by: the window system moves it for us where it can.
        // A Wayland compositor ignores a window placing itself, so this is the only way there;
        // where the system cannot (off screen, an X11 manager without the request), the moves
        // below follow the pointer.
        QWindow* handle = windowHandle();
        systemMove_ = handle != nullptr && handle->startSystemMove();
    }
    QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && !systemMove_) {
        move(event->globalPosition().toPoint() - dragOffset_);
    }
    QWidget::mouseMoveEvent(event);
}

}  // namespace corvane
