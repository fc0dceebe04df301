/*
 * Supplies the program's wording as constants with static storage, so nothing here is built at run
 * time or has to be freed. The marks %1, %2 and so on are those of QString::arg, which replaces
 * the lowest number left in the text, at every place it occurs; the numbers, not the positions,
 * therefore fix the order of the arguments. Some texts are complete, while others are fragments
 * that begin or end with a space, colon or dash and rely on a neighbour. Reasons start in lower
 * case because they are set after a colon or inside brackets.
 */
#pragma once

// Every text the user sees, in one place. The numbered texts keep their resource numbers in a
// comment so that they can be matched with the program's earlier builds; texts without a number
// follow them, grouped by the window part that shows them. Other parts of the program add their
// own texts here.
//
// The texts are UTF-8; QString's const char* constructor reads them as such.

namespace Strings {

// Numbered resources. (1005 and 1009 are not used by this program.)
inline constexpr const char* kThermostatCaption = "Термостат: ";      // 1001
// Complete in itself, unlike the caption above, whose closing space leaves room for a name.
inline constexpr const char* kNoThermostat = "Термостат: не выбран";  // 1002
inline constexpr const char* kRecord = "Запись";                      // 1003
inline constexpr const char* kStop = "Стоп";                          // 1004
// The line break is part of the text and puts the question on a line of its own.
inline constexpr const char* kClearQuestion =                         // 1006
    "Все измеренные значения будут удалены.\nПродолжить?";
inline constexpr const char* kCatchNone = "Нет";         // 1007
inline constexpr const char* kSeriesUnnamed = "Пустой";  // 1008
inline constexpr const char* kChartHint =                // 1010
    "Клик по графику:\n - левая кнопка для координат";
inline constexpr const char* kUnexpectedReply = "Неожиданный ответ термостата";     // 1011
// Ends in a space for the status number, after which one of the kStatus texts can follow:
// "Ошибочный запрос. Код статуса 3: неизвестный адресат".
inline constexpr const char* kBadRequestStatus = "Ошибочный запрос. Код статуса ";  // 1012
inline constexpr const char* kSetPointNotNumber =                                   // 1013
    "Введенное значение уставки не является числом";
// The six status texts open with a colon because they continue a sentence that has just named the
// number. There is none for other numbers, such as the -1 that stands for a status field that is
// not an integer.
inline constexpr const char* kStatus1 = ": неверный формат запроса";   // 1014
inline constexpr const char* kStatus2 = ": неверный формат значения";  // 1015
inline constexpr const char* kStatus3 = ": неизвестный адресат";       // 1016
inline constexpr const char* kStatus4 = ": неизвестная операция";      // 1017
inline constexpr const char* kStatus5 = ": значение вне диапазона";    // 1018
inline constexpr const char* kStatus6 =  // 1019 (the earlier builds wrote "не доступна")
    ": команда недоступна в состоянии \"выключено\"";
inline constexpr const char* kThermostatOff = "Термостат выключен";  // 1020
// The alarm names are single lower-case words, fit to stand after kProtection or in the %2 of
// kRecAlarm: "защита: перегрев".
inline constexpr const char* kAlarmNone = "норма";                   // 1021
inline constexpr const char* kAlarmOverheat = "перегрев";            // 1022
inline constexpr const char* kAlarmLevel = "уровень";                // 1023
inline constexpr const char* kAlarmPump = "насос";                   // 1024
inline constexpr const char* kAlarmHeaters = "ТЭНы";                 // 1025
inline constexpr const char* kAlarmAdc = "АЦП";                      // 1026
inline constexpr const char* kAlarmSensor = "датчик";                // 1027
inline constexpr const char* kOpenLosesData =                        // 1028
    "Несохранённые данные будут потеряны. Всё равно открыть файл?";
// The earlier builds showed this text with a typo in its first word.
inline constexpr const char* kSaveChanges =  // 1029
    "Данные были изменены. Сохранить изменения?";
// The leading space belongs to the suffix, so it is appended to a name with nothing between them.
inline constexpr const char* kAdapterSuffix = " (адаптер)";  // 1030
// Only the first letter is Latin. A search or a comparison typed with the Cyrillic letter looks
// the same on the screen but does not match; the same holds for the outer series.
inline constexpr const char* kSeriesInner = "Tвнутр";        // 1031 (Latin T)
inline constexpr const char* kSeriesOuter = "Tвнеш";         // 1032 (Latin T)
inline constexpr const char* kSeriesPower = "Мощность";      // 1033
inline constexpr const char* kPreviousVersionFile =          // 1034
    "Будет загружен файл предыдущей версии программы";

// Main window.
inline constexpr const char* kMainCaption = "Vestaplot v6.2 - Kalvor";
inline constexpr const char* kOpen = "Открыть";
inline constexpr const char* kOpenHint = "Открыть графики";
inline constexpr const char* kSave = "Сохранить";
inline constexpr const char* kSaveHint = "Сохранить графики";
inline constexpr const char* kPrint = "Печать";
inline constexpr const char* kPrintHint = "Печать графиков";
inline constexpr const char* kCopy = "Копировать";
inline constexpr const char* kCopyHint = "Копировать графики в буфер обмена";
inline constexpr const char* kSettings = "Настройки";
inline constexpr const char* kSettingsHint = "Настройки программы";
inline constexpr const char* kThermostats = "Термостаты";
inline constexpr const char* kThermostatsHint = "Список подключенных термостатов";
inline constexpr const char* kGraphTab = "Графики";
inline constexpr const char* kValTab = "Значения";
inline constexpr const char* kConsoleTab = "Консоль";

// Thermostat panel.
inline constexpr const char* kTemperatureLabel = "Температура, °C";
inline constexpr const char* kSetPointLabel = "Уставка, °C";
inline constexpr const char* kChangeSet = "Изменить";
inline constexpr const char* kChangeSetHint = "Задать новую уставку";
inline constexpr const char* kReadSet = "Прочитать";
inline constexpr const char* kReadSetHint = "Прочитать из термостата текущую уставку";
inline constexpr const char* kProtection = "Защита:";
// Below the protection state: how steady the bath is and how it settled.
inline constexpr const char* kStability = "Стабильность: ±%1 K (%2 мин)";
// With no value to show yet, the dash is fixed text and the window length becomes %1, whereas in
// kStability it is %2. The two texts cannot share one list of arguments.
inline constexpr const char* kStabilityFilling = "Стабильность: — (%1 мин)";
// Six arguments in order: window, points, minimum, maximum, mean, standard deviation. The
// stability described is half the range, so a minimum of 24.98 and a maximum of 25.02 belong with
// ±0.02 K.
inline constexpr const char* kStabilityHint =
    "Половина размаха внутренней температуры за последние %1 мин\n"
    "Точек: %2\nМинимум: %3 °C, максимум: %4 °C\nСреднее: %5 °C, СКО: %6 K";
// Both lengths are in minutes, the window first and the filled part second: with 30 and 12 it
// reads "Окно 30 мин заполнено на 12 мин".
inline constexpr const char* kStabilityFillingHint =
    "Окно %1 мин заполнено на %2 мин: стабильность будет показана, когда оно заполнится\n"
    "Считается по точкам записи; точек: %3";
inline constexpr const char* kStabilityWindowHint = "Окно выбирается правой кнопкой мыши";
inline constexpr const char* kStabilityWindowItem = "Окно %1 мин";
// %1 is a time and %2 a temperature difference in K; the unit of the first is not in the text, so
// it has to come with the value.
inline constexpr const char* kSettled = "Установление: %1, перерегулирование %2 K";
inline constexpr const char* kNotSettled = "Установление: не установилась";
inline constexpr const char* kSettlingRamp = "Установление: уставка меняется";
// The old setpoint is %1 and the new one %2. The last two arguments state the criterion itself:
// the minutes the temperature must have stayed inside the band, then the half-width of that band
// in K.
inline constexpr const char* kSettlingHint =
    "Уставка изменена с %1 на %2 °C, время записи %3\n"
    "Установившейся считается температура, пробывшая %4 мин в полосе ±%5 K";
inline constexpr const char* kSettlingInside = "В полосе с %1 (время записи)";
inline constexpr const char* kSettlingOutside = "Сейчас вне полосы";
inline constexpr const char* kSettlingOvershoot = "Перерегулирование: %1 K";
inline constexpr const char* kSettlingRampHint =
    "Во время линейного изменения уставки установление не измеряется";

// Chart page.
inline constexpr const char* kYAuto = "Авто";
inline constexpr const char* kYAutoHint = "Автомасштаб";
inline constexpr const char* kTrackBarHint = "Масштаб по вертикали";
inline constexpr const char* kClear = "Очистка";
inline constexpr const char* kFrame = "Фрейм";
inline constexpr const char* kCatch = "Захват";
inline constexpr const char* kXAuto = "Вся запись";
inline constexpr const char* kXAutoHint = "Показать всю запись";
inline constexpr const char* kFrame5Min = "5 минут";
inline constexpr const char* kFrame15Min = "15 минут";
inline constexpr const char* kFrame30Min = "30 минут";
inline constexpr const char* kFrame1Hour = "1 час";
inline constexpr const char* kFrame2Hours = "2 часа";

// Data files.
inline constexpr const char* kOpenDlgTitle = "Открытие файла данных";
inline constexpr const char* kSaveDlgTitle = "Сохранение данных в файл";
// The dialog takes its patterns from the brackets, so "*.csv" there is syntax and not only
// wording. Each of these two texts is a single filter; a list of several needs ";;" between them.
inline constexpr const char* kFileFilter = "Файлы приложения (*.csv)";
inline constexpr const char* kAllFilesFilter = "Все файлы (*.*)";
// %1 is the file and %2 the reason. A path may itself contain "%2": with two chained arg() calls
// the reason would land inside the path, while one call with both arguments replaces the marks in
// a single pass.
inline constexpr const char* kFileOpenFailed = "Не удалось открыть файл %1: %2";
inline constexpr const char* kFileSaveFailed = "Не удалось сохранить файл %1: %2";
// Worded the same as kErrFileTooBig, which is a separate constant; a change to one does not reach
// the other.
inline constexpr const char* kFileTooLarge = "файл слишком велик";
inline constexpr const char* kNotARegularFile = "это не обычный файл";

// The spreadsheet export, a second entry of the save dialog's filters.
inline constexpr const char* kWorkbookFilter = "Книга Excel (*.xlsx)";
inline constexpr const char* kWorkbookDataSheet = "Данные";
inline constexpr const char* kWorkbookChartSheet = "График";
inline constexpr const char* kWorkbookTimeColumn = "Время";
inline constexpr const char* kWorkbookTemperatureChart = "Температура";
inline constexpr const char* kWorkbookPowerChart = "Мощность нагревателя";
// Lower case and without a file name, so it can be the reason after a colon, as in
// kFileSaveFailed. %1 is the number of lines in the record and %2 the most a sheet holds.
inline constexpr const char* kWorkbookTooManyLines =
    "в записи %1 строк данных, а лист книги вмещает не больше %2";
inline constexpr const char* kWorkbookExporting = "Сохранение книги…";
inline constexpr const char* kWorkbookWriteFailed = "ошибка записи книги (%1)";
// The workbook's summary sheet: the whole record, then each setpoint held.
inline constexpr const char* kWorkbookSummarySheet = "Сводка";
inline constexpr const char* kWorkbookWholeRecord = "Вся запись";
inline constexpr const char* kWorkbookHold = "Уставка";
// The order of the entries is the order of the columns, so inserting or moving a heading requires
// the same change where the cells are filled. The array takes its length from the list, now 12.
// The 30 minutes in the stability heading are fixed text, unlike the window in kStability, and do
// not follow a change of the period used for the calculation.
inline constexpr const char* kWorkbookSummaryColumns[] = {"",
                                                          "Уставка, °C",
                                                          "Начало",
                                                          "Конец",
                                                          "Точек",
                                                          "Среднее, °C",
                                                          "СКО, K",
                                                          "Минимум, °C",
                                                          "Максимум, °C",
                                                          "Стабильность за последние 30 мин, ±K",
                                                          "Установление",
                                                          "Перерегулирование, K"};
inline constexpr const char* kWorkbookNoSetPoints =
    "Уставки известны только для записи, сделанной в этом сеансе; файл данных их не хранит.";

// The line above a printed chart: where the record comes from, when it began, when printed.
inline constexpr const char* kPrintThermostat = "Термостат %1 (%2)";
inline constexpr const char* kPrintFile = "Файл %1";
inline constexpr const char* kPrintRecordStart = "запись начата %1";
inline constexpr const char* kPrintPrinted = "напечатано %1";
// Carries its own spaces, so the parts above can be joined directly: "Файл a.csv — запись начата
// 10:00 — напечатано 12:30".
inline constexpr const char* kPrintSeparator = " — ";

inline constexpr const char* kPrintFailed = "Не удалось напечатать на принтере \"%1\"";

// Values page.
inline constexpr const char* kValuesCopy = "Копировать";
inline constexpr const char* kValuesSelectAll = "Выделить всё";

// Console.
inline constexpr const char* kConsoleClearHelp = "clr - очищает консоль";

// Device discovery. The read-error text was English in the earlier builds too.
inline constexpr const char* kDeviceDataError = "Device data error";
// %1 is the pattern and %2 the reason it was rejected, either kDevicePatternEmpty or a filled
// kDevicePatternErrorAt. The reason has to be completed before it is put in here, since both texts
// number their marks from %1.
inline constexpr const char* kDevicePatternInvalid =
    "Ошибка в шаблоне имени термостата \"%1\" (параметр \"pname\" раздела [usb] файла "
    "настроек): %2. Используется шаблон по умолчанию.";
inline constexpr const char* kDevicePatternEmpty = "шаблон пуст";
// Follows the caption of a thermostat another program holds, in the thermostat menu.
inline constexpr const char* kDeviceBusySuffix = " — занят другой программой";
// %1 is the description of the error and %2 its position in the pattern, which gives a text like
// "ошибка (позиция 4)" for the reason above.
inline constexpr const char* kDevicePatternErrorAt = "%1 (позиция %2)";

// Settings dialog.
inline constexpr const char* kSettingsCaption = "Настройки программы";
inline constexpr const char* kPollPeriodLabel = "Период опроса термостата, мс";
inline constexpr const char* kOk = "OK";
inline constexpr const char* kCancel = "Отмена";

// Titles of the message boxes.
inline constexpr const char* kErrorTitle = "Ошибка";
inline constexpr const char* kInformationTitle = "Информация";
inline constexpr const char* kWarningTitle = "Предупреждение";
inline constexpr const char* kConfirmationTitle = "Подтверждение";

// Errors of the program itself.
inline constexpr const char* kSettingsWriteFailed = "Не удалось записать файл настроек %1: %2";
// %2 is in MiB, not bytes: the limit IniFile::kMaxFileSize is 1 << 20 bytes, which is 1 here.
inline constexpr const char* kSettingsTooLarge =
    "Файл настроек %1 больше %2 МиБ и не прочитан: используются значения по умолчанию";
// The reason goes in the brackets. The three texts that follow match the cases in which IniFile
// treats an existing file as absent: a symlink, a foreign owner, and write access for others.
inline constexpr const char* kSettingsIgnored =
    "Файл настроек %1 не прочитан (%2): используются значения по умолчанию";
inline constexpr const char* kSettingsIsSymlink = "это символическая ссылка";
inline constexpr const char* kSettingsOtherOwner = "файл принадлежит другому пользователю";
inline constexpr const char* kSettingsWritableByOthers = "файл могут изменять другие пользователи";
// InstallQtTranslation fills %1 with the whole path of the missing file, and prints the line
// converted to the local 8-bit encoding.
inline constexpr const char* kQtTranslationMissing =
    "Предупреждение: нет файла перевода Qt %1, стандартные кнопки и диалоги будут на английском";
inline constexpr const char* kUnexpectedError = "Непредвиденная ошибка";

// Recovery of an unsaved recording.
inline constexpr const char* kRecoveryQuestion =
    "Найдена несохранённая запись от %1. Восстановить её?";
// %1 is the recovery file and %2 the reason. The text promises that recording goes on and that the
// write is repeated, so it is true only while the code that shows it does both.
inline constexpr const char* kRecoveryWriteFailed =
    "Не удалось записать файл восстановления %1: %2. Запись продолжается; файл восстановления "
    "будет записан снова, как только это станет возможно.";
inline constexpr const char* kRecoveryWritesAgain =
    "Файл восстановления %1 снова записывается: несохранённая запись защищена.";
// Concerns the folder, where kRecoveryWriteFailed concerns one file. Reasons such as the two below
// fit %2, as does kRecoveryNoFolder.
inline constexpr const char* kRecoveryFolderUnusable =
    "Папку файлов восстановления %1 нельзя использовать: %2. Запись идёт без файла "
    "восстановления, пока папка недоступна.";
inline constexpr const char* kRecoveryFolderOtherOwner = "папка принадлежит другому пользователю";
inline constexpr const char* kRecoveryFolderShared = "папка доступна другим пользователям";
// %1 names the other computer. The record is only announced here, not offered, because it is still
// being written there.
inline constexpr const char* kRecoveryElsewhere =
    "В папке файлов восстановления есть несохранённая запись, которая ведётся на другом "
    "компьютере (%1). Она будет предложена, когда запись там закончится.";
// Short forms of kRecoveryWriteFailed and kRecoveryWritesAgain. They have no marks, so neither the
// path nor the reason can be shown with them.
inline constexpr const char* kRecoveryPanelFailing = "Файл восстановления не записывается";
inline constexpr const char* kRecoveryPanelAgain = "Файл восстановления записывается";
inline constexpr const char* kRecoveryNoFolder = "не удалось создать папку";
inline constexpr const char* kRecoveryNoLock = "не удалось создать файл блокировки";

// Reasons a file or device operation failed (the system's own text follows in brackets).
inline constexpr const char* kErrNoSpace = "недостаточно места на диске";
inline constexpr const char* kErrQuota = "превышена дисковая квота";
inline constexpr const char* kErrAccess = "нет доступа";
inline constexpr const char* kErrReadOnly = "диск доступен только для чтения";
inline constexpr const char* kErrNotFound = "файл или папка не найдены";
inline constexpr const char* kErrNotFolder = "часть пути не является папкой";
inline constexpr const char* kErrIsFolder = "это папка";
inline constexpr const char* kErrExists = "файл уже существует";
inline constexpr const char* kErrIo = "ошибка ввода-вывода";
inline constexpr const char* kErrFileTooBig = "файл слишком велик";
inline constexpr const char* kErrNoMemory = "недостаточно памяти";
inline constexpr const char* kErrNameTooLong = "слишком длинное имя файла";
inline constexpr const char* kErrLoop = "слишком много символических ссылок";
inline constexpr const char* kErrTooManyFiles = "открыто слишком много файлов";
inline constexpr const char* kErrBusy = "файл или устройство заняты";
inline constexpr const char* kErrTimedOut = "истекло время ожидания";
inline constexpr const char* kErrInterrupted = "операция прервана";
inline constexpr const char* kErrNoDevice = "устройство не найдено";
inline constexpr const char* kErrInvalid = "недопустимая операция";
inline constexpr const char* kErrStale = "файл на сетевом диске больше не доступен";
inline constexpr const char* kErrCrossDevice = "файл на другом диске";
// Has brackets of its own for %2, unlike the fixed reasons above. Adding the system's text behind
// it in the same way would show a second pair.
inline constexpr const char* kErrSystem = "системная ошибка %1 (%2)";
inline constexpr const char* kErrRead = "ошибка чтения";
inline constexpr const char* kErrWrite = "ошибка записи";
inline constexpr const char* kErrOpen = "не удалось открыть";
inline constexpr const char* kErrReplace = "не удалось заменить файл";
inline constexpr const char* kErrUnknown = "неизвестная ошибка";

// The unattended recorder (vestaplot-record): its help, its log lines and its metrics' help.
inline constexpr const char* kAppUsage =
    "Использование: %1 [--help | --version]\n"
    "Наблюдение за жидкостным термостатом Kalvor по USB и запись измерений.\n"
    "\n"
    "  --help      эта справка\n"
    "  --version   версия программы\n"
    "\n"
    "Понимаются и параметры любой программы Qt (например, -platform offscreen).\n";
// The four arguments are numbered by meaning, not by place: the default pattern, the least period,
// the metrics address, the greatest period. %2 occurs twice, as lower bound and as default, so the
// two cannot differ without a new mark. With 1000 and 60000, for example, the period line reads
// "от 1000 до 60000 (по умолчанию 1000)". The text already ends with a line break.
inline constexpr const char* kRecUsage =
    "Использование: vestaplot-record [параметры]\n"
    "Записывает каждый подключённый термостат Kalvor, чьё название изделия подходит под шаблон,\n"
    "в свой файл данных и, по желанию, отдаёт показания Prometheus.\n"
    "\n"
    "  --device REGEX       шаблон названия изделия (по умолчанию %1)\n"
    "  --output DIR         папка файлов данных (по умолчанию текущая)\n"
    "  --period MS          период опроса в миллисекундах, от %2 до %4 (по умолчанию %2)\n"
    "  --metrics [АДРЕС:ПОРТ]  отдавать /metrics для Prometheus (без адреса %3)\n"
    "  --program FILE       выполнять программу температуры на единственном термостате,\n"
    "                       который подходит под шаблон --device при запуске\n"
    "  --program-resume     продолжить программу, прерванную сбоем или перезапуском\n"
    "  --list               показать подходящие термостаты и выйти\n"
    "  --demo               виртуальные термостаты вместо USB\n"
    "  --demo-events FILE   с --demo: файл событий виртуальных термостатов (защита, дрейф)\n"
    "  --help               эта справка\n"
    "  --version            версия программы\n";
inline constexpr const char* kRecBadOption = "неизвестный параметр %1";
inline constexpr const char* kRecMissingValue = "параметру %1 нужно значение";
inline constexpr const char* kRecBadPeriod = "период опроса %1 не является числом миллисекунд";
// %1 is the period asked for and %2 the one used instead. This and the next text report a
// correction, not a refusal: the recorder goes on with the nearer bound.
inline constexpr const char* kRecPeriodRaised =
    "период опроса %1 мс меньше наименьшего, взят %2 мс";
inline constexpr const char* kRecPeriodLowered =
    "период опроса %1 мс больше наибольшего, взят %2 мс";
inline constexpr const char* kRecBadPattern = "шаблон %1 не годится: %2";
inline constexpr const char* kRecBadAddress = "адрес %1 не годится: нужен АДРЕС:ПОРТ";
inline constexpr const char* kRecNoFolder = "не удалось создать папку %1: %2";
inline constexpr const char* kRecMetricsFailed = "не удалось открыть адрес %1 для метрик: %2";
inline constexpr const char* kRecStarted = "запись начата: папка %1, период опроса %2 мс";
// %1 is the address together with its port, in the form that kRecBadAddress asks for; the scheme
// and the path are fixed here.
inline constexpr const char* kRecMetricsAt = "метрики: http://%1/metrics";
inline constexpr const char* kRecStopped = "запись окончена (сигнал %1)";
inline constexpr const char* kRecArrived = "термостат %1 (%2) подключён, запись в %3";
inline constexpr const char* kRecRemoved = "термостат %1 (%2) отключён";
inline constexpr const char* kRecBusy =
    "термостат %1 (%2) занят другой программой; запись начнётся, когда он освободится";
inline constexpr const char* kRecError = "термостат %1: %2";
inline constexpr const char* kRecSilent = "термостат %1 не отвечает";
inline constexpr const char* kRecAnswering = "термостат %1 снова отвечает";
inline constexpr const char* kRecAlarm = "термостат %1: защита: %2";
// The word "норма" is written out here, so a change to kAlarmNone does not reach this line.
inline constexpr const char* kRecAlarmCleared = "термостат %1: защита: норма";
inline constexpr const char* kRecReadError = "термостат %1: ошибка чтения устройства (%2)";
inline constexpr const char* kRecFileFailed =
    "файл %1: запись не удалась: %2; опрос продолжается, запись будет повторена";
inline constexpr const char* kRecFileVanished =
    "файл %1 или его папка исчезли; файл будет создан заново";
inline constexpr const char* kRecFileRecovered = "файл %1 снова записывается";
// %2 is the number of lines lost. The oldest go first, which leaves a gap in the file before the
// lines that are still waiting.
inline constexpr const char* kRecFileDropped =
    "файл %1: строк, ждущих записи, слишком много, %2 старых строк отброшено";
inline constexpr const char* kRecFileNotRegular =
    "на месте файла не обычный файл (ссылка, канал, папка или устройство)";
inline constexpr const char* kRecNoFile = "не удалось создать файл данных в папке %1: %2";
inline constexpr const char* kRecListNone = "подходящих термостатов нет";
inline constexpr const char* kRecProgramNeedsDevice = "для --program нужен шаблон --device";
inline constexpr const char* kRecResumeNeedsProgram =
    "--program-resume действует только с --program";
inline constexpr const char* kRecProgramFile = "программа %1: %2";
// The number stands after the noun and a colon, so the sentence is right for 0, 2 or 5 without
// different noun forms.
inline constexpr const char* kRecProgramNotOne =
    "под шаблон %1 подходит термостатов: %2, а программа выполняется ровно на одном; запись "
    "не начата";
inline constexpr const char* kRecProgram = "термостат %1: программа: %2";
inline constexpr const char* kRecProgramStarted = "термостат %1: программа %2 начата";
// Here %3 is the place where the program goes on. In kRecProgramEndedByRestart the third argument
// is that place too, but the program is over, and the text names the option that would have
// continued it.
inline constexpr const char* kRecProgramResumed =
    "термостат %1: программа %2 продолжена после перезапуска с места, где она была: %3";
inline constexpr const char* kRecProgramEndedByRestart =
    "термостат %1: программа %2 окончена перезапуском (%3); чтобы продолжить её после "
    "перезапуска, нужен --program-resume";
// Differs from kRecProgramStateUnreadable in its cause: here the saved place was read but belongs
// to another program, there it could not be read at all. In both %2 stands in brackets after the
// words for the saved place.
inline constexpr const char* kRecProgramOther =
    "термостат %1: сохранённое место программы (%2) не подходит к этой программе; программа "
    "начата сначала";
inline constexpr const char* kRecProgramStateUnreadable =
    "термостат %1: сохранённое место программы (%2) не прочитано и пропущено";

// Temperature programs: their files.
inline constexpr const char* kProgLine = "строка %1: %2";
inline constexpr const char* kProgTooLarge = "файл программы длиннее %1 байт";
inline constexpr const char* kProgNoLimits =
    "первой строкой программы должна быть «limits; Tmin; Tmax»";
inline constexpr const char* kProgLimitsAgain = "«limits» может быть только первой строкой";
inline constexpr const char* kProgLimitsReversed = "Tmin %1 больше Tmax %2";
inline constexpr const char* kProgUnknownStep = "неизвестный шаг «%1»";
// %2 takes one of the kProgFields texts, which include the noun in the right form: "у шага «dwell»
// должно быть одно поле". A bare number would leave the sentence without its noun.
inline constexpr const char* kProgFieldCount = "у шага «%1» должно быть %2";
// Such a reason can be nested twice: «abc» goes in here, the result becomes %2 of kProgLine, and
// that becomes %2 of kRecProgramFile, giving "программа a.vtp: строка 3: «abc» не является
// числом". Each level is filled before it is put into the next.
inline constexpr const char* kProgBadNumber = "«%1» не является числом";
// The temperature comes first, then the lower and the upper limit, the same two values that the
// "limits" line at the top of the program gives.
inline constexpr const char* kProgOutOfLimits = "температура %1 вне пределов программы %2…%3";
// The range excludes 0 but includes %2: with a greatest rate of 5, a rate of 5 is allowed and 0 is
// not.
inline constexpr const char* kProgBadRate =
    "скорость %1 K/мин вне пределов: больше 0, не больше %2";
inline constexpr const char* kProgBadTime = "«%1» не является временем ч:мм:сс";
inline constexpr const char* kProgZeroTime = "время «%1» должно быть больше нуля";
// Zero is not an error by this wording, unlike a time, which kProgZeroTime requires to be above
// zero.
inline constexpr const char* kProgBadBand = "полоса %1 K не может быть меньше нуля";
// Steps are counted from 1, and %2 is the last one a repeat may return to, so a target of 0 is out
// of range.
inline constexpr const char* kProgBadTarget =
    "повтор возвращается к шагу %1, а вернуться можно только к шагам 1…%2";
inline constexpr const char* kProgBadTimes = "число повторов %1 вне пределов 1…%2";
inline constexpr const char* kProgNoSteps = "в программе нет шагов";
// The limit is on steps carried out, not on lines written: a short file with large repeat counts
// can exceed it.
inline constexpr const char* kProgTooLong = "с повторами программа проходит больше %1 шагов";
// How many fields each step has: "1 поле", "2 поля", "1 или 2 поля".
inline constexpr const char* kProgFields1 = "одно поле";
inline constexpr const char* kProgFields2 = "два поля";
inline constexpr const char* kProgFields0or1 = "не больше одного поля";
inline constexpr const char* kProgFields1or2 = "одно или два поля";

// Temperature programs: their state.
inline constexpr const char* kProgNone = "программы нет";
inline constexpr const char* kProgStepOf = "шаг %1 из %2";
// Continues kProgStepOf, hence the colon. Both number their marks from %1, so each is filled
// before they are joined; otherwise one argument would replace both. With kProgProgress as the
// value the result is "шаг 2 из 5: выдержка 0:10:00 из 1:00:00".
inline constexpr const char* kProgDwell = ": выдержка %1";
inline constexpr const char* kProgRamp = ": рампа к %1 °C, %2";
inline constexpr const char* kProgProgress = "%1 из %2";
inline constexpr const char* kProgWaitingForBand = "ожидание: T вне полосы ±%1 K";
inline constexpr const char* kProgPaused = "пауза";
// The reason can be one of the texts below, or kProgProtection with an alarm name in it: "пауза:
// защита: перегрев". kProgBrokenOff takes its reason in the same way.
inline constexpr const char* kProgPausedBecause = "пауза: %1";
inline constexpr const char* kProgBrokenOff = "прервана: %1";
inline constexpr const char* kProgPausedByUser = "по команде пользователя";
inline constexpr const char* kProgManualSetPoint = "уставка задана вручную";
inline constexpr const char* kProgRemoved = "термостат отключён";
inline constexpr const char* kProgWriteRefused = "термостат не принял уставку";
inline constexpr const char* kProgReadBackOff = "уставка прочитана не той, что записана";
// The value found comes first and the value written second; swapped, the message would still read
// well but say the opposite.
inline constexpr const char* kProgReadBackDetail = "прочитана уставка %1 °C вместо %2 °C";
inline constexpr const char* kProgBandTimeout = "T не достигла полосы";
inline constexpr const char* kProgFinished = "завершена";
inline constexpr const char* kProgStopped = "остановлена";
inline constexpr const char* kProgRestarted = "окончена перезапуском";
inline constexpr const char* kProgProtection = "защита: %1";

// Temperature programs: their window.
inline constexpr const char* kProgramBtn = "Программа";
inline constexpr const char* kProgramBtnHint = "Программа температуры: шаги, запуск, состояние";
inline constexpr const char* kProgWindowCaption = "Программа температуры";
inline constexpr const char* kProgLimits = "Пределы уставки:";
inline constexpr const char* kProgColumnStep = "Шаг";
inline constexpr const char* kProgColumnFirst = "Значение";
inline constexpr const char* kProgColumnSecond = "Второе значение";
// Semicolons separate the fields and square brackets mark those that may be left out. The step
// words are the literal ones of the program, not translations. The hint agrees with the field
// counts: "band" has one or two, "end" none or one, "dwell" one.
inline constexpr const char* kProgTableHint =
    "ramp; T; K/мин · ramptime; T; ч:мм:сс · step; T · dwell; ч:мм:сс · band; K[; ч:мм:сс] · "
    "repeat; шаг; раз · end[; T]";
inline constexpr const char* kProgAdd = "Добавить";
inline constexpr const char* kProgRemove = "Удалить";
inline constexpr const char* kProgUp = "Выше";
inline constexpr const char* kProgDown = "Ниже";
inline constexpr const char* kProgStart = "Старт";
inline constexpr const char* kProgPause = "Пауза";
inline constexpr const char* kProgResume = "Продолжить";
inline constexpr const char* kProgStop = "Стоп";
inline constexpr const char* kProgPlanned = "Время по плану: %1";
// Counts steps, where kProgLine counts lines of a file; the "limits" line makes the two numbers
// differ for the same step.
inline constexpr const char* kProgStepError = "шаг %1: %2";
inline constexpr const char* kProgOpenTitle = "Открыть программу";
inline constexpr const char* kProgSaveTitle = "Сохранить программу";
// Holds two filters joined by ";;", unlike kFileFilter and kAllFilesFilter, which are one each.
// The extension stands in the brackets, so the first entry shows only files ending in .vtp.
inline constexpr const char* kProgFilter = "Программы (*.vtp);;Все файлы (*)";
inline constexpr const char* kProgFileError = "Файл программы %1: %2";
inline constexpr const char* kProgNoThermostat =
    "Уставка термостата неизвестна: выберите термостат и дождитесь её чтения";
// %1 follows the word without a space, so a text put there has to bring its own; an empty one
// leaves the sentence whole. %2 is the state at which the program was left.
inline constexpr const char* kProgResumeQuestion =
    "Найдена незавершённая программа температуры%1: %2. Продолжить её?";
// The limits come first, then the first setpoint, then the planned time. The blank line after the
// question comes from the double line break.
inline constexpr const char* kProgStartQuestion =
    "Запустить программу?\n\nПределы уставки: %1…%2 °C\nПервая уставка: %3 °C\n"
    "Время по плану: %4";
inline constexpr const char* kRecDemoEventsNeedDemo =
    "параметр --demo-events действует только с --demo";
inline constexpr const char* kRecDemoState = "демо: термостат %1: защита: %2, дрейф %3 K";
// A reason for kRecDemoError, whose %1 is the file: "демо: файл a.txt: строка 4 не понята: abc".
inline constexpr const char* kRecDemoBadLine = "строка %1 не понята: %2";
inline constexpr const char* kRecDemoError = "демо: файл %1: %2";
inline constexpr const char* kRecDemoUnreadable = "демо: файл %1 не читается: %2";
// The same words as kNotARegularFile, kept as a separate constant, so the two change
// independently.
inline constexpr const char* kRecDemoNotFile = "это не обычный файл";
inline constexpr const char* kRecDemoTooLarge = "файл больше %1 байт";
inline constexpr const char* kRecDemoUnknown = "демо: термостата %1 нет";

}  // namespace Strings
