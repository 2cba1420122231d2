#pragma once

#include "standin/StandInMachine.h"
#include "standin/Waiting.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throw-away machine in a new temporary folder: root/ stands for "/", home/
// for the user's home folder; removed at the end of the test.
using TempMachine = StandInMachine;

QByteArray readAllBytes(const QString& path);
