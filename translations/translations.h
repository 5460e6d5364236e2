// SPDX-License-Identifier: MIT
#pragma once
// The program's words in the user's language: the catalogues made from the
// sources with Qt Linguist (qz4-setup_<language>.ts, built into .qm files
// carried in the program's resources), and Qt's own for its dialog buttons.
// Under the C locale and English ones every text stays as the sources write
// it. Qt Core only, for the window and the command line alike.

class QCoreApplication;

// Loads the catalogues for the system's locale (LC_ALL, LC_MESSAGES, LANG)
// into `app`; nothing when there are none for it.
void installTranslations(QCoreApplication &app);
