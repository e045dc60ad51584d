// The signal and slot tables of the main window, its preview widgets, the progress dialog and every
// dialog: the signatures each class declares itself, in meta-object order. The forms connect their
// slots by these names, and the order is the one the classes are documented with.

#include "app/conversiondialog.h"
#include "app/progressdialog.h"
#include "app/tindrel.h"
#include "dialogs/colordialog.h"
#include "dialogs/editdialog.h"
#include "dialogs/exportdialog.h"
#include "dialogs/framepalettedialog.h"
#include "dialogs/helpdialog.h"
#include "dialogs/movedialog.h"
#include "widgets/editpane.h"
#include "widgets/zoomableimagearea.h"

#include <QtTest>

// Compares the methods that eleven classes declare to Qt's meta-object system with hand-written
// lists of signatures. A data function makes one row per class, pairing the address of its static
// meta-object with the expected list. The test function runs once per row, walks the meta-object
// and compares the two lists entry by entry, order included. No object of the listed classes is
// created. Registering the pointer type here, at global scope and before its first use, lets it
// travel through a test data column.
Q_DECLARE_METATYPE(const QMetaObject*)

namespace {

// The signals and slots the class declares itself (none inherited), in meta-object order.
QStringList ownMethods(const QMetaObject& meta)
{
    QStringList methods;
    // methodCount() includes the inherited methods and methodOffset() is the index of the first
    // one that is not inherited, so starting there drops everything from QObject, QWidget or
    // QDialog. A class that adds no signal, slot or invokable method has offset equal to count;
    // the loop does not run and the list stays empty.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods << QString::fromLatin1(meta.method(i).methodSignature());
    return methods;
}

}  // namespace

// Qt Test calls the private slots by name through this class's own meta-object. A slot ending in
// _data is not run as a test: it fills the table for the slot of the same name without the suffix,
// so the two names must change together.
class TestSlotTables : public QObject
{
    Q_OBJECT

private slots:
    void ownMethodsInOrder_data();
    void ownMethodsInOrder();
};

// A signature must be written as moc normalizes it: no spaces, no parameter names, and "const
// QString&" reduced to "QString". A default argument adds a further, shorter signature to the
// meta-object, so giving a listed slot one would also change the expected list.
void TestSlotTables::ownMethodsInOrder_data()
{
    // Each row must stream its values in the order of these columns and with exactly these types.
    // The column names are the ones the test function fetches by, and Qt Test checks both while
    // running, not while compiling.
    QTest::addColumn<const QMetaObject*>("meta");
    QTest::addColumn<QStringList>("expected");

    // Slots named on_object_signal, such as on_paletteComboBox_currentIndexChanged(int), have the
    // form that QMetaObject::connectSlotsByName() looks for. Names such as swapCrCb_toggled(bool)
    // or onAddLanguage(QString) lack the "on_" prefix, so that function passes them over and they
    // need a connection made elsewhere. Renaming a widget without its slot, or the reverse, breaks
    // a connection by name with no more than a warning at run time.
    QTest::newRow("Tindrel") << &Tindrel::staticMetaObject
                             << QStringList{"changeWindowTitle(QString)",
                                            "onLoadingSubtitleFileFinished(QString)",
                                            "onWritingSubtitleFileFinished(QString)",
                                            "onMoveAllFinished(QString)",
                                            "convertSup()",
                                            "init()",
                                            "loadSettings()",
                                            "showAboutQt()",
                                            "openFile()",
                                            "saveFile()",
                                            "closeFile()",
                                            "onOperationCancelled()",
                                            "onAddLanguage(QString)",
                                            "print(QString)",
                                            "onRecentItemClicked()",
                                            "onEditPaneClicked(QMouseEvent*)",
                                            "loadEditPane()",
                                            "loadHelpDialog()",
                                            "swapCrCb_toggled(bool)",
                                            "fixInvisibleFrames_toggled(bool)",
                                            "verbatimOutput_toggled(bool)",
                                            "editDefaultDVDPalette_triggered()",
                                            "editImportedDVDPalette_triggered()",
                                            "editDVDFramePalette_triggered()",
                                            "moveAllCaptions_triggered()",
                                            "resetCropOffset_triggered()",
                                            "on_subtitleLanguageComboBox_currentIndexChanged(int)",
                                            "on_subtitleNumberComboBox_currentIndexChanged(int)",
                                            "openConversionSettings()",
                                            "on_paletteComboBox_currentIndexChanged(int)",
                                            "on_filterComboBox_currentIndexChanged(int)",
                                            "on_hiMedThresholdComboBox_currentIndexChanged(int)",
                                            "on_medLowThresholdComboBox_currentIndexChanged(int)",
                                            "on_alphaThresholdComboBox_currentIndexChanged(int)",
                                            "on_outputFormatComboBox_currentIndexChanged(int)"};
    // The empty list is an expectation of its own: the row fails as soon as the class gains a
    // signal or slot. What it overrides from its base class, such as event handlers, does not
    // count, because plain virtual functions are not in the meta-object.
    QTest::newRow("ZoomableImageArea") << &ZoomableImageArea::staticMetaObject << QStringList();
    // moc puts signals before slots whatever their order in the class, so a signal added here
    // would have to be listed before the first slot.
    QTest::newRow("EditPane") << &EditPane::staticMetaObject
                              << QStringList{"onMouseClicked(QMouseEvent*)", "selectionPerformed(bool)"};
    // The cancel slot hangs on pressed(), not on clicked() as in the other dialogs. It therefore
    // answers when the mouse button goes down, without waiting for the release.
    QTest::newRow("ProgressDialog") << &ProgressDialog::staticMetaObject
                                    << QStringList{"operationCancelled()", "setText(QString)", "setCurrentValue(int)",
                                                   "on_cancelButton_pressed()"};
    // The two frame rate boxes take currentIndexChanged as QString while the resolution and force
    // flag boxes take it as int. The parameter type is part of the signature and chooses the
    // overload a connection by name finds, so changing one to the other changes what the slot
    // receives. The same two boxes also have an editTextChanged slot, which covers text typed by
    // hand.
    QTest::newRow("ConversionDialog") << &ConversionDialog::staticMetaObject
                                      << QStringList{"on_okButton_clicked()",
                                                     "on_cancelButton_clicked()",
                                                     "on_storeButton_clicked()",
                                                     "on_restoreButton_clicked()",
                                                     "on_resetButton_clicked()",
                                                     "on_convertResolutionCheckBox_toggled(bool)",
                                                     "on_applyMoveAllSettingsCheckBox_toggled(bool)",
                                                     "on_changeFrameRateCheckBox_toggled(bool)",
                                                     "on_scaleCheckBox_toggled(bool)",
                                                     "on_fixTooShortFramesCheckBox_toggled(bool)",
                                                     "on_resolutionComboBox_currentIndexChanged(int)",
                                                     "on_forceFlagsComboBox_currentIndexChanged(int)",
                                                     "on_sourceFramerateComboBox_currentIndexChanged(QString)",
                                                     "on_targetFramerateComboBox_currentIndexChanged(QString)",
                                                     "on_scaleXLineEdit_textChanged(QString)",
                                                     "on_scaleYLineEdit_textChanged(QString)",
                                                     "on_delayLineEdit_textChanged(QString)",
                                                     "on_minTimeLineEdit_textChanged(QString)",
                                                     "on_sourceFramerateComboBox_editTextChanged(QString)",
                                                     "on_targetFramerateComboBox_editTextChanged(QString)",
                                                     "on_scaleXLineEdit_editingFinished()",
                                                     "on_scaleYLineEdit_editingFinished()",
                                                     "on_delayLineEdit_editingFinished()",
                                                     "on_minTimeLineEdit_editingFinished()"};
    // The file name field has only a textChanged slot here, without the editingFinished partner
    // that the line edits of the conversion, edit and move dialogs have.
    QTest::newRow("ExportDialog") << &ExportDialog::staticMetaObject
                                  << QStringList{"on_cancelButton_clicked()",
                                                 "on_saveButton_clicked()",
                                                 "on_browseButton_clicked()",
                                                 "on_fileNameLineEdit_textChanged(QString)",
                                                 "on_exportPGCEditFormatCheckBox_toggled(bool)",
                                                 "on_exportForcedOnlyCheckBox_toggled(bool)",
                                                 "on_languageComboBox_currentIndexChanged(int)"};
    // As with ZoomableImageArea, nothing of its own is expected; the slots a dialog inherits, such
    // as accept() and reject(), lie below the method offset and are left out.
    QTest::newRow("HelpDialog") << &HelpDialog::staticMetaObject << QStringList();
    // Five line edits (start, end, duration and the two offsets) each appear twice: textChanged
    // comes with every change, also one made by the program, while editingFinished comes on Return
    // or loss of focus. A new field of this kind needs both entries, each in its own group.
    // onSelectionPerformed(bool) takes the same argument as the EditPane signal
    // selectionPerformed(bool), as a connection between them by signature requires.
    QTest::newRow("EditDialog") << &EditDialog::staticMetaObject
                                << QStringList{"on_minButton_clicked()",
                                               "on_maxButton_clicked()",
                                               "on_centerButton_clicked()",
                                               "on_topButton_clicked()",
                                               "on_bottomButton_clicked()",
                                               "on_addErasePatchButton_clicked()",
                                               "on_undoErasePatchButton_clicked()",
                                               "on_undoAllErasePatchesButton_clicked()",
                                               "on_cancelButton_clicked()",
                                               "on_saveButton_clicked()",
                                               "on_okButton_clicked()",
                                               "on_excludeCheckBox_toggled(bool)",
                                               "on_forcedCaptionCheckBox_toggled(bool)",
                                               "on_verticalSlider_valueChanged(int)",
                                               "on_horizontalSlider_valueChanged(int)",
                                               "on_startTimeLineEdit_textChanged(QString)",
                                               "on_endTimeLineEdit_textChanged(QString)",
                                               "on_durationLineEdit_textChanged(QString)",
                                               "on_xOffsetLineEdit_textChanged(QString)",
                                               "on_yOffsetLineEdit_textChanged(QString)",
                                               "on_startTimeLineEdit_editingFinished()",
                                               "on_endTimeLineEdit_editingFinished()",
                                               "on_durationLineEdit_editingFinished()",
                                               "on_xOffsetLineEdit_editingFinished()",
                                               "on_yOffsetLineEdit_editingFinished()",
                                               "onSelectionPerformed(bool)",
                                               "on_storePreviousButton_clicked()",
                                               "on_storeNextButton_clicked()",
                                               "on_previousButton_clicked()",
                                               "on_nextButton_clicked()"};
    // The radio buttons are followed through clicked(), which is emitted when the user activates a
    // button but not when the program calls setChecked(). With toggled(bool), setting up the
    // dialog would call these slots too, and every change within a group would call two of them:
    // one for the button switched off and one for the button switched on.
    QTest::newRow("MoveDialog") << &MoveDialog::staticMetaObject
                                << QStringList{"on_previousButton_clicked()",
                                               "on_nextButton_clicked()",
                                               "on_cropBarsButton_clicked()",
                                               "on_cancelButton_clicked()",
                                               "on_moveAllButton_clicked()",
                                               "on_aspectRatio1Button_clicked()",
                                               "on_aspectRatio2Button_clicked()",
                                               "on_aspectRatio3Button_clicked()",
                                               "on_keepXPositionRadioButton_clicked()",
                                               "on_moveFromXPositionRadioButton_clicked()",
                                               "on_moveLeftRadioButton_clicked()",
                                               "on_moveRightRadioButton_clicked()",
                                               "on_moveToCenterRadioButton_clicked()",
                                               "on_keepYPositionRadioButton_clicked()",
                                               "on_moveFromYPositionRadioButton_clicked()",
                                               "on_moveInsideBoundsRadioButton_clicked()",
                                               "on_moveOutsideBoundsRadioButton_clicked()",
                                               "on_xOffsetLineEdit_textChanged(QString)",
                                               "on_yOffsetLineEdit_textChanged(QString)",
                                               "on_aspectRatioLineEdit_textChanged(QString)",
                                               "on_cropOffsetYLineEdit_textChanged(QString)",
                                               "on_xOffsetLineEdit_editingFinished()",
                                               "on_yOffsetLineEdit_editingFinished()",
                                               "on_aspectRatioLineEdit_editingFinished()",
                                               "on_cropOffsetYLineEdit_editingFinished()"};
    // doubleClicked is declared in Qt with a const reference to QModelIndex; the normalized
    // signature keeps only the type name.
    QTest::newRow("ColorDialog") << &ColorDialog::staticMetaObject
                                 << QStringList{"on_colorList_doubleClicked(QModelIndex)",
                                                "on_changeColorButton_clicked()",
                                                "on_restoreDefaultColorsButton_clicked()",
                                                "on_savePaletteButton_clicked()",
                                                "on_loadPaletteButton_clicked()",
                                                "on_cancelButton_clicked()",
                                                "on_okButton_clicked()"};
    // The four colour boxes come before the four alpha boxes, each group counted from 1 to 4. The
    // order in the class declaration decides this, so sorting the slots there by number would fail
    // the row although the set of names stays the same.
    QTest::newRow("FramePaletteDialog") << &FramePaletteDialog::staticMetaObject
                                        << QStringList{"on_color1ComboBox_currentIndexChanged(int)",
                                                       "on_color2ComboBox_currentIndexChanged(int)",
                                                       "on_color3ComboBox_currentIndexChanged(int)",
                                                       "on_color4ComboBox_currentIndexChanged(int)",
                                                       "on_alpha1ComboBox_currentIndexChanged(int)",
                                                       "on_alpha2ComboBox_currentIndexChanged(int)",
                                                       "on_alpha3ComboBox_currentIndexChanged(int)",
                                                       "on_alpha4ComboBox_currentIndexChanged(int)",
                                                       "on_resetAllButton_clicked()",
                                                       "on_setAllButton_clicked()",
                                                       "on_cancelButton_clicked()",
                                                       "on_resetButton_clicked()",
                                                       "on_okButton_clicked()"};
}

void TestSlotTables::ownMethodsInOrder()
{
    // The macro takes the value from the current row and declares a local variable of that name.
    // Type and name must repeat the column's, or the test stops with a fatal message.
    QFETCH(const QMetaObject*, meta);
    QFETCH(QStringList, expected);
    // For string lists QCOMPARE reports either the two differing sizes or the first index that
    // differs with both values, which leads straight to the slot that was added, moved or renamed.
    QCOMPARE(ownMethods(*meta), expected);
}

// No application object is created. That suffices because only static meta-objects are read; a
// test that constructs one of these widgets would need QTEST_MAIN. The moc output is included
// below since the class with Q_OBJECT is declared in this source file.
QTEST_APPLESS_MAIN(TestSlotTables)
#include "test_slot_tables.moc"
