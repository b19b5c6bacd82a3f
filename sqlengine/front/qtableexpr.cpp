#include "qtableexpr.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "qbasetable.h"
#include "qcodes.h"
#include "qerror.h"
#include "qexpr.h"
#include "qindex.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"
#include "qtitles.h"

namespace sqlengine {

namespace {

// The answer driver type an expression other than a base table starts with: the first input's
// when that is a desktop type, else the owner's.
const QText* AnswerDriverType(const QTableExpr& expression) {
    if (expression.inputs.Count() > 0) {
        const auto* first = static_cast<const QTableExpr*>(expression.inputs.At(0));
        if (first->driverType != nullptr && IsDesktopDriverName(first->driverType->Chars())) {
            return first->driverType;
        }
    }
    return expression.owner != nullptr ? expression.owner->driverType : nullptr;
}

} // namespace

int IsDesktopDriverName(const char* driverName) {
    return driverName != nullptr &&
           (std::strcmp(driverName, "KOREX") == 0 || std::strcmp(driverName, "SELVANE") == 0);
}

QTableExpr::QTableExpr(const QText* tableName, const QText* driverTypeName, QDatabase* db,
                       const QText* statementDefault, TableExprKind exprKind, QTableExpr* ownerExpr,
                       QStatement* ownerStatement)
    : database(db), kind(exprKind), statementDefaultType(statementDefault),
      statement(ownerStatement), owner(ownerExpr),
      nameText_(tableName != nullptr ? *tableName : QText(kTempAnswerName)) {
    try {
        const QText* type = driverTypeName;
        if (type == nullptr && db != nullptr) type = db->driverType;
        if (type == nullptr && ownerStatement != nullptr) type = ownerStatement->answerDriverType;
        if (type != nullptr && ownerExpr != nullptr && type == ownerExpr->driverType) {
            CopyDriverType(*ownerExpr); // the owner's number goes with its type
        } else if (type != nullptr) {
            SetDriverType(*type);
        }
        if (exprKind != TableExprKind::kBase && driverType == nullptr) {
            if (const QText* answer = AnswerDriverType(*this)) SetDriverType(*answer);
        }
        if (ownerStatement != nullptr) ownerStatement->tableExprs.Append(this);
    } catch (...) {
        Dispose();
        throw;
    }
}

QTableExpr::~QTableExpr() {
    Dispose();
}

// The projections, predicates, fields, scope and names hold blocks of the statement's arena
// and nothing else: when the arena goes with the statement they go with it. The variables and
// the ORDER BY list may hold the core's blocks (parameter values and an ORDER BY list are set
// outside the statement's calls), the indexes field translators of the core.
void QTableExpr::Dispose() {
    if (cursor != nullptr) DbiCloseCursor(&cursor);
    if (statement != nullptr) statement->tableExprs.Remove(this);
    if (statement == nullptr || !statement->DropsBlocks()) {
        DeleteItems<QProjector>(projection);
        DeleteItems<QProjector>(assignments);
        DeleteItems<QPred>(predicates);
        DeleteItems<QField>(fields);
        DeleteItems<QField>(droppedFields);
        delete scope;
        delete correlationName;
        delete statementText;
    }
    scope = nullptr;
    DeleteItems<QVariable>(variables);
    DeleteItems<QOrderSpec>(orderList);
    DeleteAll<QIndex>(indexes);
    indexes = nullptr;
    FreeMem(physicalDescs);
    FreeMem(workBuffer);
    if (languageDriverLoaded != 0 && langDriver != nullptr) OsLdUnloadObj(&langDriver);
}

void QTableExpr::SetDriverType(const QText& type) {
    SetHeldText(driverType, driverTypeText_, type.Chars());
    driverNumber = System() != nullptr ? System()->DriverNumber(*driverType) : 0;
}

void QTableExpr::CopyDriverType(const QTableExpr& from) {
    driverTypeText_.Assign(*from.driverType);
    driverType = &driverTypeText_;
    driverNumber = from.driverNumber;
}

void QTableExpr::NewDescArrays(std::uint16_t count) {
    FreeMem(physicalDescs);
    physicalDescs = nullptr;
    logicalDescs = nullptr;
    physicalDescs = static_cast<FLDDesc*>(AllocZeroed(2 * std::size_t{count} * sizeof(FLDDesc)));
    logicalDescs = physicalDescs + count;
}

void QTableExpr::LoadLanguageDriver(const char* nameToLoad) {
    if (langDriver != nullptr) return;
    if (OsLdLoadBySymbName(nameToLoad, &langDriver) == DBIERR_NONE) {
        languageDriverLoaded = 1;
    } else {
        langDriver = nullptr;
    }
}

void AddRefTableExpr(QTableExpr* expression) {
    ++expression->referenceCount;
}

void ReleaseTableExpr(QTableExpr* expression) {
    if (--expression->referenceCount == 0) delete expression;
}

QRootTableExpr::QRootTableExpr(const QText* driverTypeName, const QText* statementDefault,
                               QStatement* ownerStatement)
    : QTableExpr(nullptr, driverTypeName, ownerStatement->privateDatabase, statementDefault,
                 TableExprKind::kRoot, nullptr, ownerStatement) {}

QRootTableExpr::~QRootTableExpr() {
    if (spareGroup != nullptr) DbiCloseCursor(&spareGroup);
    delete execCache;
    DeleteItems<QPred>(havingPredicates);
}

QInternalTableExpr::QInternalTableExpr(QSet* source, const QText* driverTypeName,
                                       const QText* statementDefault, QTableExpr* ownerExpr,
                                       QStatement* ownerStatement)
    : QTableExpr(nullptr, driverTypeName, ownerStatement->privateDatabase, statementDefault,
                 TableExprKind::kInternal, ownerExpr, ownerStatement) {
    if (ownerExpr != nullptr) {
        std::memcpy(langDriverName, ownerExpr->langDriverName, sizeof langDriverName);
        if (langDriverName[0] != '\0') LoadLanguageDriver(langDriverName);
    }
    if (source != nullptr) {
        source->Rewind();
        while (auto* column = static_cast<QProjector*>(source->Next())) {
            const QScalar* value = column->expression->result;
            auto* field = AppendOwned(fields, new QField(value->physical, value->logical, nullptr,
                                                         nullptr, *column->outputName));
            field->fieldId = column->fieldId;
            AppendOwned(projection, new QProjector(nullptr, false, ProjectorKind::kField, field,
                                                   column->outputName));
        }
    }
    if (driverType != nullptr && !IsDesktopDriverName(driverType->Chars())) {
        SetDriverType(QText("SELVANE"));
    }
}

QPred::QPred(QStatement* owner, std::uint32_t predicateLevel, QSet* tableSet, QExpr* expr)
    : level(predicateLevel), expression(expr) {
    std::uint16_t distinctCount = 0;
    std::uint16_t aggregateCount = 0;
    expression->CountAggregates(distinctCount, aggregateCount);
    if ((level == 0) == (aggregateCount != 0)) {
        RecordStatementError(owner, nullptr, DBIERR_NOTSUPPORTED, QCTX_UNSUPPORTED);
        return;
    }
    // A failure here leaves the expression the caller's: no destructor runs.
    if (tableSet != nullptr) tables.Union(*tableSet);
    tables.Union(expression->referenced);
    CollectByOperator(expression, OperatorCode::kField, fieldSet);
    CollectByOperator(expression, OperatorCode::kVariable, variableSet);
    hasSubquery = HasSubquery(expression);
    hasCorrelatedSubquery = hasSubquery != 0 ? HasCorrelatedSubquery(expression) : 0;
    sargable = expression->arity == 2 && ComparesFieldWithValue(expression) ? 1 : 0;
}

QPred::~QPred() {
    delete expression;
}

int QPred::SpansTables() const {
    return tables.HasDistinctMembers() ? 1 : 0;
}

QProjector::QProjector(QExpr* expr, bool checkAggregates, ProjectorKind projectorKind,
                       QField* field, const QText* givenName)
    : expression(expr), kind(projectorKind) {
    try {
        if (expression == nullptr && field != nullptr) {
            auto* leaf = new QFieldExpr(field);
            expression = leaf;
            leaf->result = new QScalar(field->value);
        }
        Collect(checkAggregates);
        if (givenName != nullptr) {
            SetOutputName(givenName->Chars());
            named = 1;
        } else if (kind == ProjectorKind::kField && fieldSet.Count() > 0) {
            SetOutputName(static_cast<QField*>(fieldSet.At(0))->name.Chars());
        }
        if (outputName != nullptr) initialName.Assign(*outputName);
        if (expression->op == OperatorCode::kField) {
            fieldId = static_cast<QFieldExpr*>(expression)->Field()->fieldId;
        }
    } catch (...) {
        Dispose();
        throw;
    }
}

// Both names are copies of the name as they are made: no empty texts to replace.
QProjector::QProjector(QField* field, const QText* givenName)
    : initialName(givenName != nullptr ? *givenName : field->name), kind(ProjectorKind::kField),
      outputNameText_(initialName) {
    try {
        auto* cast = QCastExpr::ToPhysicalType(field->value);
        expression = cast;
        cast->AddOperand(new QFieldExpr(field));
        fieldSet.Append(field); // the tree's one field, and no parameter
        outputName = &outputNameText_;
        named = givenName != nullptr ? 1 : 0;
        fieldId = field->fieldId;
    } catch (...) {
        Dispose();
        throw;
    }
}

void QProjector::Collect(bool checkAggregates) {
    CollectByOperator(expression, OperatorCode::kField, fieldSet);
    CollectByOperator(expression, OperatorCode::kVariable, variableSet);
    if (!checkAggregates) return;
    std::uint16_t aggregateCount = 0;
    expression->CountAggregates(distinctAggregates, aggregateCount);
    hasAggregate = aggregateCount != 0 ? 1 : 0;
}

QProjector::~QProjector() {
    Dispose();
}

void QProjector::Dispose() {
    delete expression;
}

void QProjector::SetOutputName(const char* characters) {
    SetHeldText(outputName, outputNameText_, characters);
}

void QProjector::TitleOutput() {
    char title[kTitleSize] = {};
    ColumnTitleText(expression, title);
    SetOutputName(title);
}

QVariable::QVariable(const QScalar* given, std::uint16_t number, const QText* variableName)
    : position(number) {
    try {
        if (variableName != nullptr) name = new QText(*variableName);
        if (given != nullptr) {
            value = new QScalar(*given);
            if (value->physical != nullptr) value->physical->offset = 0;
            if (value->logical != nullptr) value->logical->offset = 0;
        }
    } catch (...) {
        delete name;
        throw;
    }
}

QVariable::~QVariable() {
    delete name;
    delete value;
    FreeMem(valueBuffer);
}

QScope::QScope() {
    groupFields = new QSet;
    try {
        copies = new QSet;
    } catch (...) {
        delete groupFields;
        throw;
    }
}

QScope::~QScope() {
    delete groupFields;
    DeleteAll<QField>(copies);
}

void RegisterVariable(QStatement* statement, QVariable* variable) {
    QStatement* registering = statement->owner != nullptr ? statement->owner : statement;
    registering->root->variables.Append(variable);
}

QField* FindFieldByName(QTableExpr* expression, const QText& fieldName) {
    expression->fields.Rewind();
    while (auto* field = static_cast<QField*>(expression->fields.Next())) {
        if (NamesEqualUpper(field->name, fieldName) == 0) return field;
    }
    return nullptr;
}

namespace {

// The field of the list with that name and that owner.
QField* OwnFieldFor(QTableExpr* expression, const QField& found) {
    expression->fields.Rewind();
    while (auto* field = static_cast<QField*>(expression->fields.Next())) {
        if (field->owner == found.owner && NamesEqualUpper(field->name, found.name) == 0) {
            return field;
        }
    }
    return nullptr;
}

// The table expression a correlation name stands for in this statement or an outer one; marks
// the expression correlated when an outer statement holds it.
QTableExpr* FindCorrelation(QTableExpr* expression, const QText& correlation, bool* outer) {
    *outer = false;
    if (auto* found = static_cast<QTableExpr*>(expression->symbolTable.Lookup(correlation))) {
        return found;
    }
    for (QStatement* outerStatement = expression->statement->owner; outerStatement != nullptr;
         outerStatement = outerStatement->owner) {
        auto* found =
            static_cast<QTableExpr*>(outerStatement->root->symbolTable.Lookup(correlation));
        if (found == nullptr) continue;
        if (found->owner == nullptr) System()->InternalError(" corrupted TE ");
        *outer = true;
        expression->correlated = 1;
        return found;
    }
    return nullptr;
}

} // namespace

QField* ResolveField(QTableExpr* expression, QTableExpr** outerOwner, const QText* correlation,
                     const QText& fieldName) {
    QTableExpr* holder = nullptr;
    QField* found = nullptr;
    bool outer = false;
    if (correlation == nullptr) {
        expression->inputs.Rewind();
        while (auto* input = static_cast<QTableExpr*>(expression->inputs.Next())) {
            found = FindFieldByName(input, fieldName);
            if (found != nullptr) {
                holder = input;
                break;
            }
        }
    } else {
        holder = FindCorrelation(expression, *correlation, &outer);
        if (holder == nullptr) return nullptr;
        found = FindFieldByName(holder, fieldName);
    }
    if (found == nullptr) return nullptr;
    if (outer) {
        // Through the qualifier that found the table: its name would find the first of two
        // instances of one table (emp o, emp p).
        QTableExpr* outerRoot = holder->owner;
        QTableExpr* ignored = nullptr;
        QField* outerField = ResolveField(outerRoot, &ignored, correlation, fieldName);
        if (outerField == nullptr) return nullptr;
        outerRoot->correlatedFields.AddUnique(outerField);
        outerRoot->correlatedUsers.AddUnique(expression);
        if (outerOwner != nullptr) *outerOwner = outerRoot;
        auto* copy = new QField(*outerField);
        copy->owner = outerRoot;
        return copy;
    }
    if (QField* own = OwnFieldFor(expression, *found)) return own;
    auto* own =
        new QField(found->value.physical, found->value.logical, holder, correlation, fieldName);
    own->fieldId = found->fieldId;
    try {
        expression->fields.Append(own);
    } catch (...) {
        delete own;
        throw;
    }
    return own;
}

void CheckPredicateTypes(QStatement* statement, QSet& predicateSet) {
    bool failed = false;
    predicateSet.Rewind();
    while (auto* predicate = static_cast<QPred*>(predicateSet.Next())) {
        if (predicate->expression->ResolveType() == 0) failed = true;
    }
    if (!failed && statement->pending == 0) return;
    predicateSet.Rewind();
    while (auto* predicate = static_cast<QPred*>(predicateSet.Next())) delete predicate;
    predicateSet.Clear();
    DBIResult code = statement->pending != 0 ? statement->errorCode : QERR_TYPEERROR;
    PostStatementError(statement, code, 1);
}

[[noreturn]] void PostTableExprError(QTableExpr* expression, DBIResult code, std::uint32_t marker) {
    QStatement* statement = expression->statement;
    if (statement->owner != nullptr) statement = statement->owner;
    PostStatementError(statement, code, marker);
}

namespace {

constexpr std::size_t kNameLength = DBI_NAME_LEN - 1;

// Converts the names of the descriptors between ANSI and the table's characters.
void ConvertNames(QTableExpr& expression, FLDDesc* descriptors, std::uint16_t count,
                  bool toNative) {
    if (expression.langDriver == nullptr) return;
    for (std::uint16_t i = 0; i < count; ++i) {
        char converted[DBI_NAME_LEN] = {};
        std::uint32_t dataLoss = 0;
        if (toNative) {
            DbiAnsiToNative(expression.langDriver, converted, descriptors[i].name, kNameLength,
                            &dataLoss);
        } else {
            DbiNativeToAnsi(expression.langDriver, converted, descriptors[i].name, kNameLength,
                            &dataLoss);
        }
        std::memcpy(descriptors[i].name, converted, DBI_NAME_LEN);
    }
}

// Translates the descriptors in place (through a copy) from one driver view to another.
void TranslateInPlace(const char* source, FLDDesc* descriptors, std::uint16_t count,
                      const char* destination, const char* ldName) {
    QBlock<FLDDesc> copy(count);
    std::memcpy(copy.Get(), descriptors, std::size_t{count} * sizeof(FLDDesc));
    DbiTranslateRecordStructure(source, count, copy.Get(), destination, ldName, descriptors, 0);
}

// Answer columns need names of their own (the answer is a table): a later column whose name
// repeats an earlier one, ignoring case (one field selected twice, equal titles), takes the
// lowest free "_n" suffix.
void MakeNamesUnique(const QTableExpr& expression, FLDDesc* physical, FLDDesc* logical,
                     std::uint16_t count) {
    QBlock<char> names(std::size_t{count} * DBI_NAME_LEN);
    for (std::uint16_t i = 0; i < count; ++i) {
        std::memcpy(&names[std::size_t{i} * DBI_NAME_LEN], physical[i].name, DBI_NAME_LEN);
    }
    if (DBIResult made =
            CreateUniqFldNames(count, names.Get(), kNameLength, expression.langDriver, 1, '_', 0)) {
        Raise(made);
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        std::memcpy(physical[i].name, &names[std::size_t{i} * DBI_NAME_LEN], DBI_NAME_LEN);
        std::memcpy(logical[i].name, physical[i].name, DBI_NAME_LEN);
    }
}

// What a layout's translations start from.
struct LayoutKey {
    const char* type;
    const char* ldName;
    const void* ld;
    bool normalise;
    bool translate;
    std::uint16_t count;
    const FLDDesc* physical;
    const FLDDesc* logical;
};

// Layouts the core's translations and names made before. What they make of a set of descriptors
// depends on nothing else than the descriptors, the driver type and the language driver, so a
// layout asked for again is copied instead of translated anew. The copies live on the C++ heap
// (no statement owns them); a layout that cannot be kept is simply made again next time.
class LayoutMemo {
public:
    // The descriptors the layout of these makes, when one was kept.
    bool Find(const LayoutKey& key, FLDDesc* physical, FLDDesc* logical) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const Layout& layout : layouts_) {
            if (!Matches(layout, key)) continue;
            std::memcpy(physical, layout.physical.data(), key.count * sizeof(FLDDesc));
            std::memcpy(logical, layout.logical.data(), key.count * sizeof(FLDDesc));
            return true;
        }
        return false;
    }
    // Keeps what the layout of the key made; the oldest goes when the memo is full.
    void Keep(const LayoutKey& key, const FLDDesc* physical, const FLDDesc* logical) {
        try {
            Layout made{key.type,
                        key.ldName,
                        key.ld,
                        key.normalise,
                        key.translate,
                        Descriptors(key.physical, key.count),
                        Descriptors(key.logical, key.count),
                        Descriptors(physical, key.count),
                        Descriptors(logical, key.count)};
            std::lock_guard<std::mutex> hold(lock_);
            if (layouts_.size() < kCapacity) {
                layouts_.push_back(std::move(made));
            } else {
                layouts_[next_] = std::move(made);
                next_ = (next_ + 1) % kCapacity;
            }
        } catch (const std::bad_alloc&) {
        }
    }

private:
    static constexpr std::size_t kCapacity = 64;
    struct Layout {
        std::string type, ldName;
        const void* ld;
        bool normalise, translate;
        std::vector<FLDDesc> physicalIn, logicalIn, physical, logical;
    };
    static std::vector<FLDDesc> Descriptors(const FLDDesc* first, std::uint16_t count) {
        return std::vector<FLDDesc>(first, first + count);
    }
    static bool SameDescriptors(const std::vector<FLDDesc>& kept, const FLDDesc* given) {
        return std::memcmp(kept.data(), given, kept.size() * sizeof(FLDDesc)) == 0;
    }
    static bool Matches(const Layout& layout, const LayoutKey& key) {
        return layout.physicalIn.size() == key.count && layout.ld == key.ld &&
               layout.normalise == key.normalise && layout.translate == key.translate &&
               layout.type == key.type && layout.ldName == key.ldName &&
               SameDescriptors(layout.physicalIn, key.physical) &&
               SameDescriptors(layout.logicalIn, key.logical);
    }

    std::mutex lock_;
    std::vector<Layout> layouts_;
    std::size_t next_ = 0;
};

LayoutMemo& Layouts() {
    static LayoutMemo memo;
    return memo;
}

// The core's part of a layout: unique names, the translations between the driver views and the
// names' characters, from the descriptors the projectors gave.
void TranslateLayout(QTableExpr& expression, const LayoutKey& key, FLDDesc* physical,
                     FLDDesc* logical) {
    const std::uint16_t count = key.count;
    MakeNamesUnique(expression, physical, logical, count);
    if (key.translate) {
        ConvertNames(expression, physical, count, true);
        std::memcpy(logical, physical, std::size_t{count} * sizeof(FLDDesc));
        TranslateInPlace(key.type, logical, count, nullptr, nullptr);
        ConvertNames(expression, physical, count, false);
        ConvertNames(expression, logical, count, false);
    }
    if (key.normalise) {
        ConvertNames(expression, physical, count, true);
        TranslateInPlace(key.type, physical, count, key.type, expression.langDriverName);
        ConvertNames(expression, physical, count, false);
    }
    ConvertNames(expression, logical, count, true);
    TranslateInPlace(nullptr, logical, count, nullptr, nullptr);
    ConvertNames(expression, logical, count, false);
}

// The driver type a layout is built for.
const char* LayoutDriverType(QTableExpr& expression) {
    if (expression.driverType == nullptr) {
        const QText* type = expression.statement->answerDriverType;
        expression.SetDriverType(type != nullptr ? *type : System()->DefaultDriverType());
    }
    return expression.driverType->Chars();
}

} // namespace

void SetLanguageDriverOption(QTableExpr& expression, CRTblDesc& table, FLDDesc& option) {
    option = FLDDesc{};
    StrCopyMax(sizeof option.name - 1, "LANGDRIVER", option.name);
    option.type = FLD_ZSTRING;
    option.length = static_cast<std::uint16_t>(std::strlen(expression.langDriverName) + 1);
    table.optParamCount = 1;
    table.optParamDescs = &option;
    table.optParamData = expression.langDriverName;
}

void BuildProjectionLayout(QTableExpr* expression, bool normalise) {
    const std::uint16_t count = expression->projection.Count();
    if (count == 0) return;
    const char* type = LayoutDriverType(*expression);
    expression->NewDescArrays(count);
    FLDDesc* physical = expression->physicalDescs;
    FLDDesc* logical = expression->logicalDescs;
    bool translate = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        auto* projector = static_cast<QProjector*>(expression->projection.At(i));
        if (projector->outputName == nullptr) {
            projector->TitleOutput();
        }
        const QScalar* value = projector->expression->result;
        if (value == nullptr || value->logical == nullptr) {
            PostTableExprError(expression, DBIERR_NOTSUPPORTED, 1);
        }
        CopyDescriptor(logical[i], *value->logical);
        if (value->physical == nullptr || value->TypeCode() / 256 != expression->driverNumber) {
            DbiTranslateRecordStructure(nullptr, 1, value->logical, type, nullptr, &physical[i], 0);
            translate = true;
        } else {
            CopyDescriptor(physical[i], *value->physical);
        }
        StrCopyMax(kNameLength, projector->outputName->Chars(), physical[i].name);
        StrCopyMax(kNameLength, projector->outputName->Chars(), logical[i].name);
    }
    // The key's descriptors are copies: the arrays are translated in place.
    QBlock<FLDDesc> given(std::size_t{count} * 2);
    std::memcpy(given.Get(), physical, std::size_t{count} * sizeof(FLDDesc));
    std::memcpy(given.Get() + count, logical, std::size_t{count} * sizeof(FLDDesc));
    const LayoutKey key{type,
                        expression->langDriverName,
                        expression->langDriver,
                        normalise,
                        translate,
                        count,
                        given.Get(),
                        given.Get() + count};
    if (!Layouts().Find(key, physical, logical)) {
        TranslateLayout(*expression, key, physical, logical);
        Layouts().Keep(key, physical, logical);
    }
    for (std::uint16_t j = 0; j < count; ++j) {
        auto* projector = static_cast<QProjector*>(expression->projection.At(j));
        QScalar* value = projector->expression->result;
        value->owner = expression;
        physical[j].number = static_cast<std::uint16_t>(j + 1);
        logical[j].number = static_cast<std::uint16_t>(j + 1);
        if (logical[j].type == kTypeMemo || logical[j].type == kTypeFormattedMemo) {
            logical[j].type = FLD_BLOB;
        }
        if (physical[j].type == 0x10F) {
            physical[j].type = 0x10B;
            logical[j].subType = 0;
        }
        if (projector->kind != ProjectorKind::kField) {
            physical[j].rights = logical[j].rights = 1;
            physical[j].calcField = logical[j].calcField = 1;
        }
        value->SetDescs(&physical[j], &logical[j]);
        value->TakePhysicalType();
        if (physical[j].type != 0x207 &&
            std::strcmp(physical[j].name, projector->outputName->Chars()) != 0) {
            expression->namesChanged = 1;
            projector->nameChanged = 1;
            projector->SetOutputName(physical[j].name);
        }
    }
    StrCopyMax(kNameLength, type, expression->cursorProps.tableType);
    expression->cursorProps.fieldCount = count;
    const FLDDesc& last = physical[count - 1];
    expression->cursorProps.recordSize = physical[0].nullOffset == 0
                                             ? static_cast<std::uint16_t>(last.offset + last.length)
                                             : static_cast<std::uint16_t>(last.nullOffset + 2);
}

} // namespace sqlengine
