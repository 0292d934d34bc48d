// The pictures of the application shell, drawn in code: the main window's
// background and hover images, the splash picture and the about pictures.
// Each picture is drawn once and then served from a cache (GUI thread only).
#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>

namespace zor::app {

// The start screen, 612 x 428, with the drawn buttons at the main window's hot
// areas.
QPixmap MainBackground();

// The highlighted version of one hot area, the size of its label, to be laid
// exactly over the background at HotAreaRect(labelName). Names: "lblQuery",
// "lblMap", "lblFoto", "lblPhCod", "lblSetup", "lblExit", "lblZor",
// "lblVantor". A null pixmap for any other name.
QPixmap HoverImage(const QString& labelName);

// The names HoverImage draws, in the order above.
QStringList HoverLabelNames();

// The place of a hot area of the main window in client pixels (the names
// above and "lblAbout"); an empty rectangle for any other name.
QRect HotAreaRect(const QString& labelName);

// The splash picture, 201 x 343.
QPixmap SplashPicture();

// The about picture, 240 x 399: program name, version and credits.
QPixmap AboutPicture();

// The hidden picture of the about window, 230 x 197.
QPixmap AboutHiddenPicture();

// The maker's name and the two web addresses the pictures and the main
// window's hints show (without "http://").
QString MakerName();
QString ProductSite();
QString MakerSite();

}  // namespace zor::app
