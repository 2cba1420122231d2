#pragma once

#include <QString>
#include <QVariant>

// What the setup window shows from the application's own package: the logo
// image and the version. On macOS both come from the main bundle (its
// "orbel_logo.png" resource and CFBundleShortVersionString); elsewhere they are
// compiled in.

// The logo image's file or resource path; empty when there is none.
QString bundleLogoFile();

// The short version: a text when the package has one as text, no value otherwise.
QVariant bundleShortVersion();
