#pragma once

#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTableWidget;
class WalletEngine;

// The "History" tab: the account history as the runtime reports it (not the
// local activity database), filtered, with one transaction's full record on a
// double-click and JSON or CSV exports of what was last fetched. Both runtime
// calls block for seconds, so they run on the global pool, one of each kind at
// a time.
class TransactionHistoryWidget : public QWidget
{
    Q_OBJECT

public:
    TransactionHistoryWidget(WalletEngine* engine, QWidget* parent = nullptr);
    ~TransactionHistoryWidget() override;

public Q_SLOTS:
    void refresh();
    // Rebuilds the wallet filter from the engine's accounts (none while locked),
    // keeping the chosen account when it is still listed.
    void populateWalletFilter();

private Q_SLOTS:
    void handleRefreshFinished();
    void onDetailsRequested();
    void handleDetailsFinished();
    void exportJson();
    void exportCsv();

private:
    void renderTable();
    void writeExport(const QString& title, const QString& fileName, const QString& filter,
                     const QByteArray& bytes, const QString& failureText);

    WalletEngine* engine = nullptr;
    QComboBox* walletFilter = nullptr;
    QComboBox* directionFilter = nullptr;
    QComboBox* statusFilter = nullptr;
    QLineEdit* searchEdit = nullptr;
    QCheckBox* dateRangeCheck = nullptr;
    QDateEdit* startDateEdit = nullptr;
    QDateEdit* endDateEdit = nullptr;
    QPushButton* refreshButton = nullptr;
    QPushButton* exportJsonButton = nullptr;
    QPushButton* exportCsvButton = nullptr;
    QTableWidget* table = nullptr;
    QFutureWatcher<QJsonObject>* historyWatcher = nullptr;
    QFutureWatcher<QJsonObject>* detailsWatcher = nullptr;
    QJsonArray items;
};
