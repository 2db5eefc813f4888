// The program on a Linux desktop: Qt's own buttons in Chinese, and an icon whether or not the
// desktop's icon theme knows the program.

#include "ui/shell/desktop_integration.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTranslator>
#include <filesystem>
#include <functional>

#include "core/text/encoding.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "ui/shell/qt_user_dialogs.h"

namespace corvane {
namespace {

using test::TempDir;

// A button's text as a person reads it: without the mnemonic's "&" and its "(&Y)".
QString Shown(const QAbstractButton* button) {
    QString text = button->text();
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    return text.remove(QLatin1Char('&')).trimmed();
}

// Runs `ask`, which opens a modal dialog; meanwhile reads the dialog's buttons and clicks the
// one that reads `press`. The texts of all its buttons.
QStringList AnswerModal(const std::function<void()>& ask, const QString& press) {
    QStringList texts;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr || !texts.isEmpty()) {
            return;
        }
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && qobject_cast<QPushButton*>(button) != nullptr) {
                texts << Shown(button);
                if (Shown(button) == press) {
                    chosen = button;
                }
            }
        }
        if (chosen != nullptr) {
            chosen->click();
        } else if (auto* modal = qobject_cast<QDialog*>(dialog)) {
            modal->reject();  // never leave the test waiting on a dialog
        }
    });
    // The dialog's own loop turns the timer; a dialog that never appears stops it after 10 s.
    QTimer::singleShot(10000, &look, &QTimer::stop);
    look.start();
    ask();
    texts.sort();
    return texts;
}

TEST(DesktopIntegration, MessageBoxesAndTheFolderDialogSpeakChinese) {
    QTranslator qtTexts;
    ASSERT_TRUE(LoadQtTranslations(qtTexts)) << "qtbase_zh_CN.qm is not installed";
    ASSERT_TRUE(QCoreApplication::installTranslator(&qtTexts));
    QtUserDialogs dialogs;

    for (const auto& [press, answer] :
         {std::pair{QStringLiteral("是"), true}, std::pair{QStringLiteral("否"), false}}) {
        bool said = !answer;
        QStringList buttons = AnswerModal(
            [&] { said = dialogs.AskYesNo("是否删除安装包？"_gbk, "提示"_gbk); }, press);
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("否"), QStringLiteral("是")}));
        EXPECT_EQ(said, answer) << press.toStdString();
    }

    EXPECT_EQ(
        AnswerModal([&] { dialogs.Inform("下载完成"_gbk, "提示"_gbk); }, QStringLiteral("确定")),
        QStringList{QStringLiteral("确定")});

    Text folder = "unanswered";
    QStringList buttons = AnswerModal([&] { folder = dialogs.ChooseFolder("选择下载目录"_gbk); },
                                      QStringLiteral("取消"));
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.join(' ').toStdString();
    EXPECT_EQ(folder, "");
    QCoreApplication::removeTranslator(&qtTexts);
}

// The icon theme for the length of a test, with the theme's folders under a fresh directory.
class IconThemeTest : public ::testing::Test {
  protected:
    ~IconThemeTest() override {
        QIcon::setThemeSearchPaths(searchPaths_);
        QIcon::setFallbackSearchPaths(fallbackPaths_);
        QIcon::setThemeName(themeName_);
    }

    void UseTheme(const std::string& name) {
        QIcon::setThemeSearchPaths({QString::fromStdString(themes_.path().string())});
        QIcon::setFallbackSearchPaths({});
        themes_.Write(name + "/index.theme",
                      "[Icon Theme]\nName=" + name +
                          "\nDirectories=scalable/apps\n\n[scalable/apps]\nSize=128\n"
                          "Type=Scalable\nMinSize=16\nMaxSize=512\n");
        QIcon::setThemeName(QString::fromStdString(name));
    }

    TempDir themes_;

  private:
    QStringList searchPaths_ = QIcon::themeSearchPaths();
    QStringList fallbackPaths_ = QIcon::fallbackSearchPaths();
    QString themeName_ = QIcon::themeName();
};

// A bundle's fonts are taken from its folder; a file that is no font is passed over.
TEST(LoadFontsFrom, RegistersTheFontsOfAFolder) {
    TempDir dir;
    const std::filesystem::path system = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    ASSERT_TRUE(std::filesystem::exists(system)) << "fonts-wqy-microhei is in scripts/deps";
    std::filesystem::copy_file(system, dir.path() / "chinese.ttc");
    dir.Write("broken.ttf", "not a font");
    dir.Write("notes.txt", "not a font either");
    const QStringList families = LoadFontsFrom(QString::fromStdString(dir.path().string()));
    EXPECT_TRUE(families.contains(QStringLiteral("WenQuanYi Micro Hei")))
        << families.join(',').toStdString();
    EXPECT_TRUE(LoadFontsFrom(QString::fromStdString(dir.File("none"))).isEmpty());
}

TEST_F(IconThemeTest, TheBuiltInIconWhenTheThemeHasNone) {
    UseTheme("bare");
    ASSERT_FALSE(QIcon::hasThemeIcon(QStringLiteral("corvane")));
    QIcon icon = ProgramIcon(QStringLiteral("corvane"));
    ASSERT_FALSE(icon.isNull());
    QImage picture = icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), QSize(64, 64));
    // The picture is drawn: it has opaque pixels of the icon's blue and clear ones around.
    int opaque = 0;
    int clear = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            QColor pixel = picture.pixelColor(x, y);
            opaque += pixel.alpha() == 255 && pixel.blue() > pixel.red() + 60 ? 1 : 0;
            clear += pixel.alpha() == 0 ? 1 : 0;
        }
    }
    EXPECT_GT(opaque, 64);
    EXPECT_GT(clear, 64);
}

TEST_F(IconThemeTest, TheThemesIconWhenItHasOne) {
    themes_.Write("with-corvane/scalable/apps/corvane.svg",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                  "<rect width=\"16\" height=\"16\" fill=\"#c00000\"/></svg>");
    UseTheme("with-corvane");
    QIcon icon = ProgramIcon(QStringLiteral("corvane"));
    EXPECT_EQ(icon.name(), QStringLiteral("corvane"));
    QImage picture = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(picture.pixelColor(16, 16), QColor(0xc0, 0, 0));
    // Another publisher's copy never shows the stock copy's installed icon as its own.
    QIcon branded = ProgramIcon(QStringLiteral("corvane-brightmoor"));
    EXPECT_NE(branded.name(), QStringLiteral("corvane"));
    QImage own = branded.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(own.pixelColor(16, 16), QColor(0xc0, 0, 0));
}

}  // namespace
}  // namespace corvane
