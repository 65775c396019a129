/*
 * Checks the preferences dialog against the settings store: a test writes keys, builds a dialog,
 * drives its widgets, OnOk or reject, and reads the keys back as text. The dialog takes no host
 * argument, so what it offers depends on the facade and host that the fixture set up last. Stored
 * values are picked up when a dialog is built, so they have to be written before that. Edits stay
 * in the widgets until OnOk.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <memory>

#include "app/PreferencesDialog.h"
#include "app/tests/shell/ShellTestSupport.h"
#include "effects/GeneralFilter.h"
#include "hostlink/TestHostAdapter.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

// The dialog's keys in the order OK writes them.
const char* const kKeys[] = {
    "Favor Speed Factor",
    "JPEG Compression Level",
    "RSSFeed/Allow Network Connection",
    "FilterDialog/Velostra/Use Progressive Preview",
    "FilterDialog/Custom Matte Color",
    "FilterDialog/Preview Checkerboard Color 1",
    "FilterDialog/Preview Checkerboard Color 2",
    "FilterDialog/Preview Matte",
    "FilterDialog/Preview Checkerboard Size",
    "FilterDialog/Output On New Layer",
};

// Reads through a new QSettings object and as text, so numbers, booleans and colours can all be
// compared with plain strings. A missing key gives an empty string, which matches none of the
// expected values.
QString Stored(const char* key)
{
    return QSettings().value(QLatin1String(key)).toString();
}

// The facade is created from a raw pointer to host_, so it has to be destroyed before that host is
// replaced or released. MakeFacade does not destroy an earlier facade: a test that switches hosts
// calls GeneralFilter::Destroy first.
class PreferencesTest : public StoreTest
{
protected:
    // A stand-alone host, or a plug-in-like host that may or may not take new layers.
    void MakeFacade(bool standalone, bool newLayer = true)
    {
        if (standalone) {
            host_ = std::make_unique<StandaloneHostAdapter>();
        } else {
            auto host = std::make_unique<TestHostAdapter>();
            // Set while the pointer still has its concrete type, because host_ knows the object
            // only as an IHostAdapter.
            host->SetCanOutputToNewLayer(newLayer);
            host_ = std::move(host);
        }
        facade_ = GeneralFilter::Create(host_.get(), 0);
    }
    void SetUp() override
    {
        StoreTest::SetUp();
        MakeFacade(true);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the facade goes first, then the host it points to, then the base
        // fixture.
        GeneralFilter::Destroy(facade_);
        host_.reset();
        StoreTest::TearDown();
    }

    std::unique_ptr<IHostAdapter> host_;
    IGeneralFilter* facade_ = nullptr;
};

// Renders the combo item's icon at 16 by 16 and reads one pixel, counted from the top left. The
// alpha byte is forced to 255 because the expected values come from qRgb, which is opaque.
QRgb IconPixel(const PreferencesDialog& dialog, int item, int x, int y)
{
    const QImage image = dialog.StyleComboBox()->itemIcon(item).pixmap(16, 16).toImage();
    return image.pixel(x, y) | 0xff000000u;
}

} // namespace

TEST_F(PreferencesTest, AnEmptyStoreShowsTheDefaultsAndOkStoresThem)
{
    PreferencesDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(dialog.SpeedSlider()->value(), 50);
    EXPECT_EQ(dialog.JpegSlider()->value(), 80);
    EXPECT_TRUE(dialog.NetworkCheckBox()->isChecked());
    EXPECT_TRUE(dialog.ProgressivePreviewCheckBox()->isChecked());
    EXPECT_EQ(dialog.StyleComboBox()->currentIndex(), 0);
    EXPECT_EQ(dialog.CheckerboardColor1()->GetColor().ToString(), QStringLiteral("RGB: 204 204 204 "));
    EXPECT_EQ(dialog.CheckerboardColor2()->GetColor().ToString(), QStringLiteral("RGB: 255 255 255 "));
    EXPECT_EQ(dialog.MatteColor()->GetColor().ToString(), QStringLiteral("RGB: 0 255 255 "));
    EXPECT_EQ(dialog.GridSizeSpinBox()->value(), 8);
    // The box is checked by default even though the stand-alone host leaves it disabled, so OK
    // stores "true" for it below.
    EXPECT_TRUE(dialog.NewLayerCheckBox()->isChecked());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("Favor Speed Factor"))); // nothing written yet

    dialog.OnOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Runs parallel to kKeys by index, so both lists must keep the same order and length. The
    // trailing space belongs to the colour's text form.
    const char* const expected[] = {"50", "80", "true", "true", "RGB: 0 255 255 ", "RGB: 204 204 204 ",
                                    "RGB: 255 255 255 ", "0", "8", "true"};
    for (size_t i = 0; i < std::size(kKeys); ++i)
        EXPECT_EQ(Stored(kKeys[i]), QLatin1String(expected[i])) << kKeys[i];
}

// Each case stores one raw value and names the text that OK must write in its place. Numbers are
// clamped to the control's range: 150 becomes 100, and a grid size of 1 becomes 2. The word "fast"
// ends as 0, not as the default 50. A matte style of 7 falls back to 0 instead of the nearest
// entry, 4. An unreadable matte colour becomes 192 grey, unlike a missing one, which gives 0 255
// 255.
TEST_F(PreferencesTest, StoredValuesAreClampedOrDefaultedAndOkWritesWhatIsShown)
{
    struct Case
    {
        const char* key;
        QVariant stored;
        const char* written;
    } cases[] = {
        {"Favor Speed Factor", 150, "100"},
        {"Favor Speed Factor", -5, "0"},
        {"Favor Speed Factor", QStringLiteral("fast"), "0"},
        {"JPEG Compression Level", 200, "100"},
        {"JPEG Compression Level", 33, "33"},
        {"FilterDialog/Preview Checkerboard Size", 50, "30"},
        {"FilterDialog/Preview Checkerboard Size", 1, "2"},
        {"FilterDialog/Preview Matte", 7, "0"},
        {"FilterDialog/Preview Matte", -1, "0"},
        {"FilterDialog/Preview Matte", 3, "3"},
        {"FilterDialog/Custom Matte Color", QStringLiteral("not a colour"), "RGB: 192 192 192 "},
        {"FilterDialog/Preview Checkerboard Color 1", QStringLiteral("RGB: 10 20 30 "), "RGB: 10 20 30 "},
        {"RSSFeed/Allow Network Connection", false, "false"},
        {"FilterDialog/Velostra/Use Progressive Preview", false, "false"},
    };
    for (const Case& c : cases) {
        // Emptying the store keeps one case's value from reaching the next; the dialog is built
        // only after the new value is in place.
        QSettings().clear();
        QSettings().setValue(QLatin1String(c.key), c.stored);
        PreferencesDialog dialog;
        dialog.OnOk();
        EXPECT_EQ(Stored(c.key), QLatin1String(c.written)) << c.key << " = " << c.stored.toString().toStdString();
    }
}

// Style 0 shows the checkerboard page, style 4 the matte colour page, and styles 1 to 3 neither.
// The list ends with 0 again to prove that a hidden page comes back.
TEST_F(PreferencesTest, PageStateFollowsTheStyle)
{
    PreferencesDialog dialog;
    struct Case
    {
        int index;
        bool checkerboard;
        bool matte;
    } cases[] = {{0, true, false}, {1, false, false}, {2, false, false}, {3, false, false}, {4, false, true}, {0, true, false}};
    for (const Case& c : cases) {
        dialog.StyleComboBox()->setCurrentIndex(c.index);
        EXPECT_EQ(dialog.CheckerboardGroup()->isEnabled(), c.checkerboard) << c.index;
        // The dialog is not shown here, so isVisible would be false for every child; isHidden
        // tells only whether the group itself was hidden.
        EXPECT_EQ(!dialog.CheckerboardGroup()->isHidden(), c.checkerboard) << c.index;
        EXPECT_EQ(dialog.MatteColorGroup()->isEnabled(), c.matte) << c.index;
        EXPECT_EQ(!dialog.MatteColorGroup()->isHidden(), c.matte) << c.index;
    }
    // A stored style outside the list shows "None" with the checkerboard page.
    QSettings().setValue(QStringLiteral("FilterDialog/Preview Matte"), 9);
    // A second dialog is needed because the first was built before the 9 was stored.
    PreferencesDialog outside;
    EXPECT_EQ(outside.StyleComboBox()->currentIndex(), 0);
    EXPECT_FALSE(outside.CheckerboardGroup()->isHidden());
    EXPECT_TRUE(outside.MatteColorGroup()->isHidden());
}

// The 16-pixel icon is read from outside in: a black frame at 0 and 15, a white ring at 1 and 14,
// and a 12-pixel interior from 2 to 13.
TEST_F(PreferencesTest, ComboIconsShowFrameRingAndTheirColours)
{
    QSettings().setValue(QStringLiteral("FilterDialog/Preview Checkerboard Color 1"), QStringLiteral("RGB: 200 10 10 "));
    QSettings().setValue(QStringLiteral("FilterDialog/Preview Checkerboard Color 2"), QStringLiteral("RGB: 10 10 200 "));
    QSettings().setValue(QStringLiteral("FilterDialog/Custom Matte Color"), QStringLiteral("RGB: 30 160 40 "));
    PreferencesDialog dialog;
    EXPECT_EQ(dialog.StyleComboBox()->iconSize(), QSize(16, 16));
    const QRgb c1 = qRgb(200, 10, 10), c2 = qRgb(10, 10, 200);
    // Indexed by combo item. Entry 0 is a filler that is not compared, since "None" has a pattern
    // instead of one colour and is checked separately.
    const QRgb interiors[] = {0, qRgb(0, 0, 0), QColor(Qt::gray).rgb(), qRgb(255, 255, 255), qRgb(30, 160, 40)};
    for (int item = 0; item < 5; ++item) {
        EXPECT_EQ(IconPixel(dialog, item, 0, 0), qRgb(0, 0, 0)) << item;
        EXPECT_EQ(IconPixel(dialog, item, 15, 7), qRgb(0, 0, 0)) << item;
        EXPECT_EQ(IconPixel(dialog, item, 1, 1), qRgb(255, 255, 255)) << item;
        EXPECT_EQ(IconPixel(dialog, item, 14, 9), qRgb(255, 255, 255)) << item;
        if (item > 0) {
            EXPECT_EQ(IconPixel(dialog, item, 2, 2), interiors[item]) << item;
            EXPECT_EQ(IconPixel(dialog, item, 13, 13), interiors[item]) << item;
        }
    }
    // "None": colour 1 with colour 2 in the top-left and bottom-right squares.
    struct Pixel
    {
        int x, y;
        // The interior splits into four 6-pixel squares, 2 to 7 and 8 to 13 each way. Two opposite
        // corners of each square are sampled, so a split that is off by one pixel shows up.
        QRgb colour;
    } checker[] = {{2, 2, c2}, {7, 7, c2}, {8, 8, c2}, {13, 13, c2}, {8, 2, c1}, {13, 7, c1}, {2, 8, c1}, {7, 13, c1}};
    for (const Pixel& p : checker)
        EXPECT_EQ(IconPixel(dialog, 0, p.x, p.y), p.colour) << p.x << "," << p.y;

    // A colour the user picks shows in its icon at once.
    dialog.MatteColor()->SwatchColorPicked(KLColor(250, 200, 0));
    EXPECT_EQ(IconPixel(dialog, 4, 5, 5), qRgb(250, 200, 0));
    dialog.CheckerboardColor1()->SwatchColorPicked(KLColor(0, 0, 0));
    // Pixel (10, 3) lies in the top-right square, which takes colour 1.
    EXPECT_EQ(IconPixel(dialog, 0, 10, 3), qRgb(0, 0, 0));
}

TEST_F(PreferencesTest, ResetThenCancelLeavesTheStoreAlone)
{
    QSettings().setValue(QStringLiteral("FilterDialog/Preview Checkerboard Color 1"), QStringLiteral("RGB: 1 2 3 "));
    QSettings().setValue(QStringLiteral("FilterDialog/Preview Checkerboard Size"), 20);
    PreferencesDialog dialog;
    dialog.findChild<QComboBox*>()->setCurrentIndex(0);
    QPushButton* reset = nullptr;
    // The button is found by its label, so changing that text makes the assertion below stop the
    // test before the click.
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Reset to Default"))
            reset = button;
    ASSERT_NE(reset, nullptr);
    reset->click();
    EXPECT_EQ(dialog.CheckerboardColor1()->GetColor().ToString(), QStringLiteral("RGB: 204 204 204 "));
    EXPECT_EQ(dialog.CheckerboardColor2()->GetColor().ToString(), QStringLiteral("RGB: 255 255 255 "));
    EXPECT_EQ(dialog.GridSizeSpinBox()->value(), 8);
    EXPECT_EQ(IconPixel(dialog, 0, 10, 3), qRgb(204, 204, 204));
    // Cancelling after the reset must keep the stored colour and the size of 20, and must not
    // create the colour 2 key that the reset filled in on screen.
    dialog.reject();
    EXPECT_EQ(Stored("FilterDialog/Preview Checkerboard Color 1"), QStringLiteral("RGB: 1 2 3 "));
    EXPECT_EQ(Stored("FilterDialog/Preview Checkerboard Size"), QStringLiteral("20"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("FilterDialog/Preview Checkerboard Color 2")));
}

TEST_F(PreferencesTest, HostDecidesTheJpegRowAndTheNewLayerBox)
{
    {
        // The inner scope ends this dialog before the facade and host under it are replaced.
        PreferencesDialog standalone;
        EXPECT_TRUE(standalone.HasJpegRow());
        EXPECT_FALSE(standalone.JpegSlider()->isHidden());
        EXPECT_FALSE(standalone.NewLayerCheckBox()->isEnabled()); // the stand-alone host has no layers
    }
    GeneralFilter::Destroy(facade_);
    MakeFacade(false, false);
    QSettings().setValue(QStringLiteral("JPEG Compression Level"), 33);
    QSettings().setValue(QStringLiteral("FilterDialog/Output On New Layer"), false);
    {
        PreferencesDialog server;
        EXPECT_FALSE(server.HasJpegRow());
        EXPECT_TRUE(server.JpegSlider()->isHidden());
        EXPECT_FALSE(server.NewLayerCheckBox()->isEnabled());
        EXPECT_FALSE(server.NewLayerCheckBox()->isChecked());
        // OK must not overwrite settings the host gives no control over: the hidden slider leaves
        // 33 in place, and the disabled box keeps the stored false instead of the default true.
        server.OnOk();
        EXPECT_EQ(Stored("JPEG Compression Level"), QStringLiteral("33"));
        EXPECT_EQ(Stored("FilterDialog/Output On New Layer"), QStringLiteral("false"));
    }
    GeneralFilter::Destroy(facade_);
    MakeFacade(false, true);
    PreferencesDialog layers;
    EXPECT_TRUE(layers.NewLayerCheckBox()->isEnabled());
}
