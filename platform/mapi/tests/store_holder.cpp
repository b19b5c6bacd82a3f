// The tests' stand-in for another process on the store named by MAPISTUB_ROOT:
//   mapi_store_holder READY       logs on, writes the file READY and waits to be killed;
//   mapi_store_holder save ACKS   logs on and saves new entries into the first personal book
//                                 without end, appending the number of each acknowledged save to
//                                 the file ACKS, until it is killed.
#include <windows.h>

#include <mapiutil.h>
#include <mapix.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

IABContainer* FirstPersonalBook(IAddrBook* addrBook) {
    ULONG type = 0;
    IABContainer* root = nullptr;
    IMAPITable* hierarchy = nullptr;
    SRowSet* rows = nullptr;
    if (FAILED(addrBook->OpenEntry(0, nullptr, nullptr, 0, &type,
                                   reinterpret_cast<IUnknown**>(&root))) ||
        FAILED(root->GetHierarchyTable(0, &hierarchy)) ||
        FAILED(hierarchy->QueryRows(100, 0, &rows)))
        return nullptr;
    IABContainer* book = nullptr;
    for (ULONG i = 0; !book && i < rows->cRows; ++i) {
        const SRow& row = rows->aRow[i];
        const SPropValue* eid = nullptr;
        bool personal = false;
        for (ULONG k = 0; k < row.cValues; ++k) {
            if (row.lpProps[k].ulPropTag == PR_ENTRYID) eid = &row.lpProps[k];
            if (row.lpProps[k].ulPropTag == PR_AB_PROVIDER_ID && row.lpProps[k].Value.bin.cb == 16)
                personal = std::memcmp(row.lpProps[k].Value.bin.lpb, "\x94\x29\xD1\x50", 4) == 0;
        }
        if (personal && eid)
            root->OpenEntry(eid->Value.bin.cb, reinterpret_cast<ENTRYID*>(eid->Value.bin.lpb),
                            nullptr, MAPI_MODIFY, &type, reinterpret_cast<IUnknown**>(&book));
    }
    FreeProws(rows);
    return book;
}

// Saves entries "Saved 1", "Saved 2", ... and acknowledges each in the file.
int SaveForever(IAddrBook* addrBook, const char* acks) {
    IABContainer* book = FirstPersonalBook(addrBook);
    if (!book) return 4;
    SizedSPropTagArray(1, tags) = {1, {PR_DEF_CREATE_MAILUSER}};
    SPropValue* props = nullptr;
    ULONG count = 0;
    if (FAILED(book->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &count, &props)))
        return 5;
    HANDLE file = CreateFileA(acks, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    for (int n = 1;; ++n) {
        IMAPIProp* entry = nullptr;
        if (FAILED(book->CreateEntry(props[0].Value.bin.cb,
                                     reinterpret_cast<ENTRYID*>(props[0].Value.bin.lpb), 0,
                                     &entry)))
            return 6;
        std::string name = "Saved " + std::to_string(n);
        SPropValue value{};
        value.ulPropTag = PR_DISPLAY_NAME_A;
        value.Value.lpszA = name.data();
        if (FAILED(entry->SetProps(1, &value, nullptr)) || FAILED(entry->SaveChanges(0))) return 7;
        entry->Release();
        std::string ack = std::to_string(n) + "\r\n";
        DWORD written = 0;
        WriteFile(file, ack.data(), DWORD(ack.size()), &written, nullptr);
    }
}

} // namespace

int main(int argc, char** argv) {
    bool save = argc == 3 && std::string(argv[1]) == "save";
    if ((argc != 2 && !save) || FAILED(MAPIInitialize(nullptr))) return 2;
    IMAPISession* session = nullptr;
    if (FAILED(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_USE_DEFAULT, &session)))
        return 3;
    if (save) {
        IAddrBook* addrBook = nullptr;
        if (FAILED(session->OpenAddressBook(0, nullptr, 0, &addrBook))) return 3;
        return SaveForever(addrBook, argv[2]);
    }
    if (FILE* ready = std::fopen(argv[1], "wb")) std::fclose(ready);
    Sleep(INFINITE);
    return 0;
}
