#pragma once

class QCoreApplication;

// Qt's own texts (the buttons of message boxes, the file and print dialogs, the context menus of
// text fields) in Russian, like the rest of the program, whatever the user's locale. A missing
// translation file is a warning on standard error: the program then runs with Qt's English texts.
// Returns whether the translation was installed.
bool InstallQtTranslation(QCoreApplication* app);
