#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class WalletEngine;

// The modal "Create New Account" dialog: a label and a signature algorithm,
// checked here and handed to the engine, whose runtime generates the keys.
// After an accepted run `createdAddress` holds the new account's address.
class CreateAccountDialog : public QDialog
{
    Q_OBJECT

public:
    CreateAccountDialog(WalletEngine* engine, QWidget* parent);

    QString suggestLabel() const;
    QString accountLabel() const;
    int algorithmId() const;

    QString createdAddress;

private Q_SLOTS:
    void onCreateClicked();
    void onAccountCreated();

private:
    void setupUi();
    void setInputsEnabled(bool enabled);
    QString engineError() const;

    WalletEngine* engine = nullptr;
    QLineEdit* labelEdit = nullptr;
    QComboBox* algorithmCombo = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* resultLabel = nullptr;
    QPushButton* createButton = nullptr;
    QPushButton* cancelButton = nullptr;
};
