#pragma once

#include "Controller/Controller.h"

#include <QObject>
#include <QString>

#include <memory>

// Once `frames` command frames of `verb` ("GET_POS", "MVP", "STOP") have been
// written to `link`, every later command of it gets these time-outs; those
// frames keep the ones they were sent with. A command's reply time-out is
// taken before its frame goes out, so this is how one call that both takes
// answers that come and waits out one that never comes gives the short
// time-out to the lost answer alone.
inline void setTimeoutsAfter(Controller& link, const QString& verb, int frames, int writeTimeoutMs, int readTimeoutMs)
{
    auto written = std::make_shared<int>(0);
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = QObject::connect(&link, &Controller::sig_debug_Controller, &link,
                              [&link, verb, frames, writeTimeoutMs, readTimeoutMs, written, watch](const QString& line) {
                                  if (!line.startsWith(QStringLiteral("$,"))
                                      || line.section(QLatin1Char(','), 2, 2) != verb || ++*written < frames)
                                      return;
                                  link.setTimeouts(writeTimeoutMs, readTimeoutMs);
                                  QObject::disconnect(*watch);
                              });
}
