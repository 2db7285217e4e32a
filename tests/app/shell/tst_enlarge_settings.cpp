/*
 * Tests EnlargeSettingsDialog against a fresh PagesWorld in every test function: init builds the
 * world and then the dialog over its context, and cleanup destroys them in the reverse order. The
 * dialog's view is caught by the ModalDouble, and the Dialog helper finds its controls there by
 * object names with the "configuration." prefix. The tests cover where the defaults come from, the
 * credit suffix, which tasks may open the dialog, what reaches the SchedulerDouble, the WebP size
 * limit, the keyboard and reading order, and that no state is left once the dialog has closed.
 */
#include "PagesDoubles.h"
#include "ReadingOrder.h"

#include "shell/EnlargeSettingsDialog.h"

#include "i18n/Localization.h"
#include "library/TaskSettings.h"
#include "toolkit/Segments.h"
#include "toolkit/ThemedLabel.h"

#include <QFile>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {

// content is null when nothing opened. The helpers dereference it, so use them only after the
// dialog has opened.
struct Dialog
{
    QWidget *content;
    ActionButton *button(const char *name) const
    {
        return content->findChild<ActionButton *>(QLatin1String("configuration.") + QLatin1String(name));
    }
    Segments *choice(const char *name) const
    {
        return content->findChild<Segments *>(QLatin1String("configuration.") + QLatin1String(name));
    }
    bool shown(const char *name) const
    {
        auto *w = content->findChild<QWidget *>(QLatin1String("configuration.") + QLatin1String(name));
        // isVisibleTo the content, so the answer holds even while the content is not on screen. A
        // control that does not exist counts as not shown.
        return w && w->isVisibleTo(content);
    }
    // index is the position in item order. The noise row's indexes run one above the noise level:
    // index 4 gives noise 3, as traced in oneTaskStartsAloneWithTheChosenSettings.
    void pick(const char *segments, int index) const { choice(segments)->buttons()[index]->click(); }
    // The second segment of the format row is WebP.
    bool webPEnabled() const { return choice("format")->buttons()[1]->isEnabled(); }
};

// Writes the file that configurationDefaults reads from the root.
void writeSettings(const QString &root, const TaskSettings &settings) { settings.save(root); }

} // namespace

class EnlargeSettingsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PagesWorld> m_world;
    // The dialog is built from the world's context, so it must be destroyed first; cleanup resets
    // it before the world.
    std::unique_ptr<EnlargeSettingsDialog> m_dialog;

    void addHome(std::initializer_list<ImageTask> tasks)
    {
        for (const ImageTask &task : tasks)
            m_world->library().tasks().append(task);
    }

    Dialog open(const QString &id)
    {
        m_dialog->openConfiguration(id);
        // The QPointer converts to null if the dialog refused to open.
        return Dialog{m_world->modal.view};
    }

private Q_SLOTS:
    // Chinese, so the expected titles match the source strings.
    void initTestCase() { Localization::setLanguage(QStringLiteral("zh")); }
    void init()
    {
        m_world = std::make_unique<PagesWorld>();
        m_dialog = std::make_unique<EnlargeSettingsDialog>(m_world->context);
    }
    void cleanup()
    {
        m_dialog.reset();
        m_world.reset();
    }

    void defaultsComeFromTheFileElseTheLibrary_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<bool>("lastOutput");
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("quality");
        // The library prefers 8×, JPG and 0.7; the last output, when set, is PNG at 0.5 and wins
        // over the preferred format. The quality-2 row shows that a file with a value out of range
        // is dropped as a whole: scale 8 comes back, not 16.
        QTest::newRow("no file, last output") << QByteArray() << true << 8 << int(OutputFormat::png) << 0.5;
        QTest::newRow("no file, preferred format") << QByteArray() << false << 8 << int(OutputFormat::jpg) << 0.7;
        QTest::newRow("file") << QByteArray(R"({"parameters":{"scale":16,"style":"art","noise":3},"output":{"format":"webp","quality":0.8,"dpi300":true}})")
                              << true << 16 << int(OutputFormat::webp) << 0.8;
        QTest::newRow("quality out of range") << QByteArray(R"({"parameters":{"scale":16,"style":"art","noise":3},"output":{"format":"webp","quality":2,"dpi300":true}})")
                                              << true << 8 << int(OutputFormat::png) << 0.5;
        QTest::newRow("not JSON") << QByteArray("{") << false << 8 << int(OutputFormat::jpg) << 0.7;
    }
    void defaultsComeFromTheFileElseTheLibrary()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, lastOutput);
        QFETCH(int, scale);
        QFETCH(int, format);
        QFETCH(double, quality);
        Preferences &preferences = m_world->library().preferences();
        preferences.parameters = Parameters(8, ImageStyle::photo, 1);
        preferences.format = OutputFormat::jpg;
        preferences.quality = 0.7;
        if (lastOutput)
            preferences.lastOutput = OutputSettings{OutputFormat::png, 0.5, false};
        if (!file.isEmpty()) {
            // The root may not exist yet in the new temporary folder.
            QDir().mkpath(m_world->context.root);
            QFile out(TaskSettings::filePath(m_world->context.root));
            QVERIFY(out.open(QIODevice::WriteOnly));
            // out closes when the block ends, so the bytes are in the file before
            // configurationDefaults reads it.
            out.write(file);
        }
        const TaskSettings defaults = m_dialog->configurationDefaults();
        QCOMPARE(int(defaults.parameters.scale()), scale);
        QCOMPARE(int(defaults.output.format), format);
        QCOMPARE(defaults.output.quality, quality);
    }

    void costIsShownOnlyFor16xOnline()
    {
        const Parameters sixteen(16, ImageStyle::photo, 0);
        // 16× online costs 2 credits per image: 1 image gives 2, 3 images give 6. Any other scale,
        // or local routing, gives no suffix.
        QCOMPARE(m_dialog->cost(sixteen, 1), QStringLiteral(" (2 积分)"));
        QCOMPARE(m_dialog->cost(sixteen, 3), QStringLiteral(" (6 积分)"));
        QCOMPARE(m_dialog->cost(Parameters(8, ImageStyle::photo, 0), 3), QString());
        m_world->scheduler.local = true;
        QCOMPARE(m_dialog->cost(sixteen, 3), QString());
    }

    void opensNothingForAnAccountChangeOrATaskNotReadyOnTheHomeList()
    {
        ImageTask away = homeTask(QStringLiteral("away"), TaskStatus::ready);
        away.inHome = false;
        addHome({homeTask(QStringLiteral("A"), TaskStatus::ready), homeTask(QStringLiteral("done"), TaskStatus::complete), away});
        // "done" is not ready, "away" is off the home list and "unknown" is in no list, so none of
        // them opens the dialog.
        m_dialog->openConfiguration(QStringLiteral("done"));
        m_dialog->openConfiguration(QStringLiteral("away"));
        m_dialog->openConfiguration(QStringLiteral("unknown"));
        QVERIFY(!m_world->modal.isOpen());
        // While the gate holds an account change, opening is refused; after endChange the same
        // task opens at width 580.
        QVERIFY(m_world->gate.beginChange(false));
        m_dialog->openConfiguration(QStringLiteral("A"));
        QVERIFY(!m_world->modal.isOpen());
        m_world->gate.endChange();
        m_dialog->openConfiguration(QStringLiteral("A"));
        QVERIFY(m_world->modal.isOpen());
        QCOMPARE(m_world->modal.width, 580);
    }

    void oneTaskStartsAloneWithTheChosenSettings()
    {
        // B is complete, so A is the last ready task and no batch button appears.
        addHome({homeTask(QStringLiteral("A"), TaskStatus::ready), homeTask(QStringLiteral("B"), TaskStatus::complete)});
        const Dialog dialog = open(QStringLiteral("A"));
        QVERIFY(dialog.content);
        QCOMPARE(dialog.content->objectName(), QStringLiteral("configuration"));
        // The last ready task: no batch button, only the start button.
        QVERIFY(!dialog.shown("batch"));
        QCOMPARE(dialog.button("start")->title(), QStringLiteral("开始放大"));
        QVERIFY(!dialog.shown("cost"));
        // Defaults: scale 2, photo, noise 0, original.
        QCOMPARE(dialog.choice("scale")->selectedSegment(), 0);
        QCOMPARE(dialog.choice("style")->selectedSegment(), 1);
        QCOMPARE(dialog.choice("noise")->selectedSegment(), 1);
        QCOMPARE(dialog.choice("format")->selectedSegment(), 0);

        // At 16× the start button carries its credit suffix; type and noise
        // change nothing in it.
        dialog.pick("scale", 3);
        // One image at 16× costs 2.
        QCOMPARE(dialog.button("start")->title(), QStringLiteral("开始放大 (2 积分)"));
        dialog.pick("style", 0);
        dialog.pick("noise", 4);
        QCOMPARE(dialog.button("start")->title(), QStringLiteral("开始放大 (2 积分)"));
        // 8× costs nothing extra.
        dialog.pick("scale", 2);
        QCOMPARE(dialog.button("start")->title(), QStringLiteral("开始放大"));
        // Format index 3 is PNG. The quality of 0.9 is the dialog's default, since nothing here
        // sets it.
        dialog.pick("format", 3);
        dialog.button("dpi300")->click();
        QVERIFY(dialog.button("dpi300")->state());
        dialog.button("start")->click();

        QCOMPARE(m_world->scheduler.calls, QStringList{QStringLiteral("enqueue A")});
        QCOMPARE(m_world->scheduler.parameters.first(), Parameters(8, ImageStyle::art, 3));
        QCOMPARE(m_world->scheduler.outputs.first(), (OutputSettings{OutputFormat::png, 0.9, true}));
    }

    void batchRunsFromTheTaskToTheEndOfTheHomeList()
    {
        // The batch runs from C to the end of the list: D is included, while A before it and
        // complete B are left out.
        addHome({homeTask(QStringLiteral("A"), TaskStatus::ready), homeTask(QStringLiteral("B"), TaskStatus::complete),
                 homeTask(QStringLiteral("C"), TaskStatus::ready), homeTask(QStringLiteral("D"), TaskStatus::ready)});
        const Dialog dialog = open(QStringLiteral("C"));
        QVERIFY(dialog.shown("batch"));
        QCOMPARE(dialog.button("batch")->title(), QStringLiteral("批量放大下面的照片"));

        // 16× online: the note and both suffixes, by the number of images.
        dialog.pick("scale", 3);
        QVERIFY(dialog.shown("cost"));
        QCOMPARE(dialog.button("start")->title(), QStringLiteral("开始放大 (2 积分)"));
        // Two images at 16× cost 4; the start button for C alone costs 2.
        QCOMPARE(dialog.button("batch")->title(), QStringLiteral("批量放大下面的照片 (4 积分)"));
        dialog.pick("scale", 1);
        QVERIFY(!dialog.shown("cost"));
        QCOMPARE(dialog.button("batch")->title(), QStringLiteral("批量放大下面的照片"));

        dialog.button("batch")->click();
        QCOMPARE(m_world->scheduler.calls, QStringList{QStringLiteral("enqueue C,D")});
        // Scale index 1 is 4×.
        QCOMPARE(int(m_world->scheduler.parameters.first().scale()), 4);
    }

    void offlineWorkShowsNoCost()
    {
        m_world->scheduler.local = true;
        // The file opens the scale row at 16×, yet local routing hides both the cost note and the
        // suffixes.
        writeSettings(m_world->context.root, {Parameters(16, ImageStyle::photo, 0), OutputSettings{}});
        addHome({homeTask(QStringLiteral("A"), TaskStatus::ready), homeTask(QStringLiteral("B"), TaskStatus::ready)});
        const Dialog dialog = open(QStringLiteral("A"));
        QCOMPARE(dialog.choice("scale")->selectedSegment(), 3);
        QVERIFY(!dialog.shown("cost"));
        QCOMPARE(dialog.button("start")->title(), QStringLiteral("开始放大"));
        QCOMPARE(dialog.button("batch")->title(), QStringLiteral("批量放大下面的照片"));
    }

    void webPIsRefusedOnlyForLocalResultsOverTheLimit_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("side");
        QTest::addColumn<bool>("allowedAt4x");
        // At 4×, 4096 becomes 16384 and is over the limit, while 4095 becomes 16380 and is under
        // it. Online routing is never refused.
        QTest::newRow("local 4096 at 4x is 16384") << true << 4096 << false;
        QTest::newRow("local 4095 at 4x is 16380") << true << 4095 << true;
        QTest::newRow("online never refuses") << false << 9000 << true;
    }
    void webPIsRefusedOnlyForLocalResultsOverTheLimit()
    {
        QFETCH(bool, local);
        QFETCH(int, side);
        QFETCH(bool, allowedAt4x);
        m_world->scheduler.local = local;
        // The dialog opens on WebP at 2×, where both tasks are under the limit.
        writeSettings(m_world->context.root, {Parameters(2, ImageStyle::photo, 0), OutputSettings{OutputFormat::webp, 0.9, false}});
        // The limit counts for every batch task, not only the dialog's own.
        addHome({homeTask(QStringLiteral("A"), TaskStatus::ready, 100, 100),
                 homeTask(QStringLiteral("B"), TaskStatus::ready, 1000, side)});
        const Dialog dialog = open(QStringLiteral("A"));
        QVERIFY(dialog.webPEnabled());
        QVERIFY(!dialog.shown("webpWarning"));
        QCOMPARE(dialog.choice("format")->selectedSegment(), 1);

        dialog.pick("scale", 1);
        QCOMPARE(dialog.webPEnabled(), allowedAt4x);
        QCOMPARE(dialog.shown("webpWarning"), !allowedAt4x);
        // A refused WebP falls back to index 0, the original format.
        QCOMPARE(dialog.choice("format")->selectedSegment(), allowedAt4x ? 1 : 0);

        // Back at 2×: WebP may be chosen again, but the format stays where it went.
        dialog.pick("scale", 0);
        QVERIFY(dialog.webPEnabled());
        QVERIFY(!dialog.shown("webpWarning"));
        dialog.button("start")->click();
        // Going back to 2× does not restore WebP, so a refused run starts with the original
        // format.
        QCOMPARE(m_world->scheduler.outputs.first()->format, allowedAt4x ? OutputFormat::webp : OutputFormat::original);
    }

    // Tab and a screen reader go through the dialog as it is read, from the
    // right in Arabic; each choice row is one stop, entered at its selected
    // segment, and lists its segments in item order (2×, 4×, 8×, 16×).
    void keyboardAndReadingOrder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Arabic") << "ar";
    }
    void keyboardAndReadingOrder()
    {
        QFETCH(QString, language);
        Localization::setLanguage(language);
        const bool rtl = language == QLatin1String("ar");
        addHome({homeTask(QStringLiteral("A"), TaskStatus::ready), homeTask(QStringLiteral("B"), TaskStatus::ready)});
        const Dialog dialog = open(QStringLiteral("A"));
        // The content is shown as its own top-level window so that Tab and layout can be measured.
        QWidget &window = *dialog.content; // the modal host's card stands alone here
        window.resize(560, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        for (const char *name : {"style", "scale", "noise", "format"}) {
            Segments *row = dialog.choice(name);
            QList<QWidget *> segments(row->buttons().begin(), row->buttons().end());
            QVERIFY2(ReadingOrder::runsInReadingDirection(segments, rtl), name);
            QCOMPARE(ReadingOrder::accessibleOrder(row, segments), segments);
            // Each row is one Tab stop: only its selected segment takes focus.
            QCOMPARE(ReadingOrder::tabStops(row), QList<QWidget *>{segments[row->selectedSegment()]});
        }
        Segments *scale = dialog.choice("scale");
        QCOMPARE(ReadingOrder::names(ReadingOrder::accessibleOrder(scale, QList<QWidget *>(scale->buttons().begin(),
                                                                                           scale->buttons().end()))),
                 (QStringList{QStringLiteral("2×"), QStringLiteral("4×"), QStringLiteral("8×"), QStringLiteral("16×")}));
        QCOMPARE(dialog.choice("style")->selectedSegment(), 1); // photo

        const QList<QWidget *> stops = ReadingOrder::tabStops(dialog.content);
        QVERIFY2(ReadingOrder::readsLineByLine(stops, rtl), qPrintable(ReadingOrder::names(stops).join(QLatin1String(" | "))));
        QVERIFY(stops.contains(dialog.button("close")));
        QVERIFY(stops.contains(dialog.button("start")));
        // Real Tab presses take that way.
        stops.first()->setFocus(Qt::TabFocusReason);
        for (QWidget *stop : stops.mid(1)) {
            QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
            // Compared by accessible name, which is what a screen reader would announce at each
            // stop.
            QCOMPARE(ReadingOrder::names({window.focusWidget()}), ReadingOrder::names({stop}));
        }
    }

    void closeButtonClosesTheModal()
    {
        addHome({homeTask(QStringLiteral("A"), TaskStatus::ready)});
        const Dialog dialog = open(QStringLiteral("A"));
        dialog.button("close")->click();
        // Closing is counted once, and nothing is enqueued.
        QCOMPARE(m_world->modal.closes, 1);
        QVERIFY(m_world->scheduler.calls.isEmpty());
    }

    // The dialog's working state (with a copy of every batch task) goes with
    // its views, however the user went through the choices: nothing may hold
    // it after the dialog has closed.
    void closedDialogLeavesNoState()
    {
        addHome({homeTask(QStringLiteral("A"), TaskStatus::ready), homeTask(QStringLiteral("B"), TaskStatus::ready)});
        for (const bool chooseFirst : {false, true}) {
            const Dialog dialog = open(QStringLiteral("A"));
            // A weak pointer, so the test itself does not keep the dialog's state alive.
            const std::weak_ptr<const void> state = m_dialog->openState();
            QVERIFY(!state.expired());
            if (chooseFirst) {
                dialog.pick("scale", 3);
                dialog.pick("format", 1);
                dialog.button("dpi300")->click();
            }
            dialog.button("close")->click();
            // Runs the deleteLater that ModalDouble posts on close; without it the views, and the
            // state they hold, would still be alive.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(!m_world->modal.isOpen());
            QVERIFY2(state.expired(), chooseFirst ? "after choices" : "untouched");
        }
    }
};

// Needs a full application, since the dialog builds and shows widgets.
QTEST_MAIN(EnlargeSettingsTest)
#include "tst_enlarge_settings.moc"
