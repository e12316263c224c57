#pragma once

#include <QObject>

struct MainWindowParts;
class MainPreview;
class QWidget;
class TfrmCrop;
class TfrmTrim;
class TfrmWaterMark;

// The dialogs that edit the selected row's job: trim, crop, and the effect and watermark
// editor. Each plays the file itself, so the preview stops first.
class MainEdit : public QObject {
    Q_OBJECT
public:
    MainEdit(MainWindowParts& ui, MainPreview& preview, QWidget* window);

    void connectControls();

    void Trim1Click();
    void Crop1Click();
    // The effect and watermark editor of the selected row, shown modally.
    void WaterMark1Click();
    void WaterMark2Click();

    TfrmTrim* frmTrim = nullptr;           // created on first opening and kept
    TfrmCrop* frmCrop = nullptr;           // made anew for every opening
    TfrmWaterMark* frmWaterMark = nullptr; // the last effect and watermark editor opened

private:
    MainWindowParts& ui;
    MainPreview& preview_;
    QWidget* window_;
};
