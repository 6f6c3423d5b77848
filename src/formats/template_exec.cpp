/*
 * Executes a parsed template against data and writes the result into one output string. run finds
 * the top-level tree and drives an Exec, which walks the nodes recursively. Actions evaluate a
 * pipeline and print it, if, with and range choose bodies by truth, and template calls switch to
 * another named tree. Pipelines evaluate their commands left to right and pass each result as the
 * last argument of the next command. The first error is recorded in err_, with the position of the
 * node held in at_, and travels up as false or Flow::Fail. Variables live on one stack trimmed
 * back to saved marks.
 */
#include "formats/template_exec.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "formats/template_fmt.h"
#include "formats/template_funcs.h"
#include "formats/template_text.h"
#include "formats/template_value.h"

namespace zelvan::formats::tmpl {

namespace {

// Stack the executor may use for nested structures, template calls and
// expressions before it gives up; well inside the usual 8 MiB.
constexpr size_t kStackBudget = size_t{4} << 20;

// Counted in characters, not bytes: an action 30 characters long shows its first 20 followed by
// "...".
constexpr size_t kMaxContext = 20;  // characters of the action shown in messages

using Args = std::vector<Node*>;

// Holds the state of one run: the output reference, the variable stack, the tree being executed,
// the node being evaluated, the template call depth and the recorded error.
class Exec {
 public:
  // Output is written straight into the caller's string. The stack guard is given kStackBudget to
  // measure against.
  Exec(const Parsed& parsed, std::string& out, size_t maxOutput)
      : p_(parsed), out_(out), maxOutput_(maxOutput), guard_(kStackBudget) {}

  // "$" is pushed first, so it names the top-level data throughout the top-level template.
  Status run(const Tree& tree, const Val& dot) {
    tmpl_ = &tree;
    vars_.push_back({"$", dot});
    if (walk(dot, tree.root) == Flow::Fail) return err_;
    return Ok();
  }

 private:
  // Break and Continue travel up through walk until a range consumes them. Fail means err_ is
  // already set.
  enum class Flow { Normal, Break, Continue, Fail };

  // The name views either the literal "$" or a VariableNode's ident string, both of which outlive
  // the Exec.
  struct Var {
    std::string_view name;
    Val value;
  };

  // ---- Errors ----

  bool fail(const std::string& problem) {
    // With no current node the message is just "template: NAME: problem". Otherwise it names the
    // position and the failing action.
    std::string msg = "template: ";
    if (at_ == nullptr) {
      msg += tmpl_->name + ": " + problem;
    } else {
      std::string_view before = std::string_view(p_.text).substr(0, at_->pos);
      size_t nl = before.rfind('\n');
      size_t col = nl == std::string_view::npos ? at_->pos : at_->pos - (nl + 1);
      auto line = 1 + std::count(before.begin(), before.end(), '\n');
      std::string context = at_->str();
      if (context.size() > kMaxContext) {
        size_t end = 0;
        // Steps by decodeRune widths, so the cut falls between encoded characters rather than
        // inside one.
        for (size_t k = 0; k < kMaxContext && end < context.size(); ++k) end += decodeRune(context, end).width;
        context = context.substr(0, end) + "...";
      }
      msg += p_.name + ":" + std::to_string(line) + ":" + std::to_string(col) + ": executing " + quote(tmpl_->name) +
             " at <" + context + ">: " + problem;
    }
    // Returns false so that callers can write "return fail(...)" from bool functions.
    err_ = Error::msg(std::move(msg));
    return false;
  }

  Flow failFlow(const std::string& problem) {
    fail(problem);
    return Flow::Fail;
  }

  // Checked on entry to each construct that can recurse: if, with, range, template calls and
  // pipelines.
  bool deep() const { return guard_.exhausted(); }
  // Out of stack before the depth limit (deep nesting inside each call).
  [[gnu::noinline, gnu::cold]] Flow failDeep() { return failFlow("exceeded maximum template depth (stack limit)"); }

  // ---- Variables ----

  void popVars(size_t mark) { vars_.erase(vars_.begin() + static_cast<std::ptrdiff_t>(mark), vars_.end()); }

  // Searches from the top down to varBase_, so the innermost declaration of a name wins and the
  // variables of calling templates stay invisible.
  bool varValue(std::string_view name, Val& out) {
    for (size_t i = vars_.size(); i > varBase_; --i) {
      if (vars_[i - 1].name == name) {
        out = vars_[i - 1].value;
        return true;
      }
    }
    return fail("undefined variable: " + std::string(name));
  }

  // Serves "=": it updates the nearest existing variable and never declares a new one, so
  // assigning an undeclared name is an error.
  bool setVar(std::string_view name, const Val& value) {
    for (size_t i = vars_.size(); i > varBase_; --i) {
      if (vars_[i - 1].name == name) {
        vars_[i - 1].value = value;
        return true;
      }
    }
    return fail("undefined variable: " + std::string(name));
  }

  // ---- Walking the tree ----

  // Kept small: it is on the stack once per level of nesting.
  Flow walk(const Val& dot, const Node* node) {
    // Set before dispatch so that any error raised below reports this node unless a deeper call
    // moves at_ on.
    at_ = node;
    switch (node->type) {
      case NodeType::Action:
        return walkAction(dot, static_cast<const ActionNode*>(node));
      case NodeType::Break:
        return Flow::Break;
      case NodeType::Continue:
        return Flow::Continue;
      case NodeType::If:
      case NodeType::With:
        return walkIfOrWith(dot, static_cast<const BranchNode*>(node));
      case NodeType::List:
        // The first Break, Continue or Fail ends the list, so the rest of the body is skipped.
        for (const Node* n : static_cast<const ListNode*>(node)->nodes) {
          Flow f = walk(dot, n);
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeType::Range:
        return walkRange(dot, static_cast<const BranchNode*>(node));
      case NodeType::Template:
        return walkTemplate(dot, static_cast<const TemplateNode*>(node));
      case NodeType::Text:
        return emit(static_cast<const TextNode*>(node)->text);
      // Only body nodes are expected here; any other node type is reported with its text.
      default:
        return failFlow("unknown node: " + node->str());
    }
  }

  [[gnu::noinline]] Flow walkAction(const Val& dot, const ActionNode* action) {
    Val v;
    if (!evalPipeline(dot, action->pipe, v)) return Flow::Fail;
    // An action that declares variables prints nothing.
    if (action->pipe->decl.empty()) return printValue(action, v);
    return Flow::Normal;
  }

  // An invalid Val, such as a missing map member, prints "<no value>". A JSON string still in its
  // text is appended through the view's appendString.
  Flow printValue(const Node* node, const Val& v) {
    at_ = node;
    if (!v.valid()) return emit("<no value>");
    const size_t before = out_.size();
    if (const JsonView* j = v.json(); j != nullptr && j->isString()) {
      j->appendString(out_);
    } else {
      appendPlain(out_, v.value());
    }
    // The append is rolled back on overflow, so out_ never exceeds maxOutput_, even after a
    // failure.
    if (out_.size() > maxOutput_) {
      out_.resize(before);
      return failFlow(tooLong());
    }
    return Flow::Normal;
  }

  std::string tooLong() const { return "output exceeds the limit of " + byteSize(maxOutput_); }

  // Appends to the output, which may not grow beyond its limit: a template
  // that calls another twice, which calls another twice, ... doubles its
  // output at every level.
  Flow emit(std::string_view text) {
    // Compares against the remaining room instead of adding sizes, so a maxOutput_ of SIZE_MAX
    // cannot overflow. out_.size() never exceeds maxOutput_, so the subtraction cannot wrap.
    if (text.size() > maxOutput_ - out_.size()) return failFlow(tooLong());
    out_ += text;
    return Flow::Normal;
  }

  [[gnu::noinline]] Flow walkIfOrWith(const Val& dot, const BranchNode* node) {
    if (deep()) return failDeep();
    // Taken before the pipeline, so variables declared in the condition, as in {{if $x := .a}},
    // are visible in both branches and removed afterwards.
    size_t mark = vars_.size();
    Val v;
    if (!evalPipeline(dot, node->pipe, v)) return Flow::Fail;
    Flow f = Flow::Normal;
    if (isTrue(v)) {
      // Only with moves dot to the tested value, and only in its true branch; the else branch
      // keeps the outer dot.
      f = walk(node->type == NodeType::With ? v : dot, node->list);
    } else if (node->elseList != nullptr) {
      f = walk(dot, node->elseList);
    }
    popVars(mark);
    return f;
  }

  [[gnu::noinline]] Flow walkRange(const Val& dot, const BranchNode* r) {
    at_ = r;
    if (deep()) return failDeep();
    // outerMark is taken before the range's own variables are declared and mark after them. The
    // declared variables sit between the two marks and are reused by each pass.
    size_t outerMark = vars_.size();
    Val val;
    if (!evalPipeline(dot, r->pipe, val)) return Flow::Fail;
    const PipeNode* pipe = r->pipe;
    size_t mark = vars_.size();  // variables of the body go above this

    // One pass of the body; `index` makes the key or position on demand.
    auto iteration = [&](auto&& index, const Val& elem) -> Flow {
      if (!pipe->decl.empty()) {
        if (pipe->isAssign) {
          // With two variables the index comes first; with one, the element.
          bool ok =
              pipe->decl.size() > 1 ? setVar(pipe->decl[0]->ident[0], index()) : setVar(pipe->decl[0]->ident[0], elem);
          if (!ok) return Flow::Fail;
        } else {
          // For ":=", evalPipeline pushed the declared variables in order, and popVars(mark)
          // resets the stack after each pass. The last declared variable is therefore the top
          // entry, and it gets the element.
          vars_[vars_.size() - 1].value = elem;
        }
      }
      if (pipe->decl.size() > 1) {
        if (pipe->isAssign) {
          if (!setVar(pipe->decl[1]->ident[0], elem)) return Flow::Fail;
        } else {
          // With "$i, $e :=", $i sits just below $e and gets the index or key.
          vars_[vars_.size() - 2].value = index();
        }
      }
      // The body runs with the element as dot.
      Flow f = walk(elem, r->list);
      popVars(mark);
      // Continue is consumed here. Break is returned so that the loop stops, yet the range itself
      // then ends normally.
      return f == Flow::Continue ? Flow::Normal : f;
    };

    bool iterated = false;
    if (const JsonView* j = val.json(); j != nullptr && j->isArray()) {
      // A list still in its text is walked on the text.
      size_t i = 0;
      Flow f = Flow::Normal;
      // The callback returns false to stop forEachElement on Break or Fail. An empty array never
      // calls it, so iterated stays false and the else branch can run.
      j->forEachElement([&](JsonView elem) {
        iterated = true;
        f = iteration([i] { return Val::owned(Value(static_cast<int64_t>(i))); }, Val::jsonChild(elem));
        ++i;
        return f == Flow::Normal;
      });
      if (f == Flow::Fail) return f;
    } else if (val.valid() && val.value().isArray() && !val.value().asArray().empty()) {
      iterated = true;
      const Array& items = val.value().asArray();
      for (size_t i = 0; i < items.size(); ++i) {
        Flow f = iteration([i] { return Val::owned(Value(static_cast<int64_t>(i))); }, Val::child(val, items[i]));
        if (f == Flow::Fail) return f;
        if (f == Flow::Break) break;
      }
    } else if (val.valid() && val.value().isObject() && !val.value().asObject().empty()) {
      iterated = true;
      for (const auto& [key, member] : val.value().asObject()) {
        // The key is captured by reference and turned into a string Value only when index() is
        // called.
        Flow f = iteration([&key = key] { return Val::owned(Value(key)); }, Val::child(val, member));
        if (f == Flow::Fail) return f;
        if (f == Flow::Break) break;
      }
    } else if (val.valid() && !val.value().isArray() && !val.value().isObject()) {
      return failRange(val);
    }
    Flow result = Flow::Normal;
    if (!iterated && r->elseList != nullptr) result = walk(dot, r->elseList);
    popVars(outerMark);
    return result;
  }

  // The message shows the value as it would print.
  [[gnu::noinline, gnu::cold]] Flow failRange(const Val& val) {
    std::string shown;
    appendPlain(shown, val);
    return failFlow("range can't iterate over " + shown);
  }

  [[gnu::noinline, gnu::cold]] Flow failTemplate(const TemplateNode* t) {
    // Depth is tested first, so a defined template called beyond kMaxTemplateDepth reports the
    // depth and not "not defined".
    if (depth_ >= kMaxTemplateDepth) {
      return failFlow("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
    }
    return failFlow("template " + quote(t->name) + " not defined");
  }

  [[gnu::noinline]] Flow walkTemplate(const Val& dot, const TemplateNode* t) {
    at_ = t;
    auto it = p_.trees.find(t->name);
    if (it == p_.trees.end() || depth_ >= kMaxTemplateDepth) return failTemplate(t);
    if (deep()) return failDeep();
    // Variables the pipeline declares stay with the caller.
    Val newDot;
    // The pipeline is evaluated in the caller's scope. Without one, newDot is an invalid Val, so
    // fields of dot in the callee print "<no value>".
    if (t->pipe != nullptr && !evalPipeline(dot, t->pipe, newDot)) return Flow::Fail;
    // The called template sees none of the caller's variables.
    const Tree* savedTmpl = tmpl_;
    size_t savedBase = varBase_;
    size_t mark = vars_.size();
    tmpl_ = &it->second;
    // Raising varBase_ to the current top hides every caller variable from the lookups in varValue
    // and setVar. Only the new "$", bound to newDot, is visible.
    varBase_ = mark;
    vars_.push_back({"$", newDot});
    ++depth_;
    Flow f = walk(newDot, it->second.root);
    --depth_;
    if (f == Flow::Fail) return f;
    // Removes the callee's variables and restores the caller's scope and tree, so the caller's
    // later actions resolve as before.
    popVars(mark);
    varBase_ = savedBase;
    tmpl_ = savedTmpl;
    return Flow::Normal;
  }

  // ---- Evaluation ----

  bool evalPipeline(const Val& dot, const PipeNode* pipe, Val& result) {
    at_ = pipe;
    if (deep()) {
      failDeep();
      return false;
    }
    Val value;
    bool have = false;
    for (const CommandNode* cmd : pipe->cmds) {
      Val next;
      // The first command gets no piped value. Each later one receives the previous result as its
      // final argument, so {{.x | printf "%s"}} calls printf with "%s" and then .x.
      if (!evalCommand(dot, cmd, have ? &value : nullptr, next)) return false;
      value = next.unboxed();
      have = true;
    }
    // Outside a range, each declared variable gets the same pipeline value. ":=" pushes new
    // entries while "=" updates existing ones through setVar.
    for (const VariableNode* v : pipe->decl) {
      if (pipe->isAssign) {
        if (!setVar(v->ident[0], value)) return false;
      } else {
        vars_.push_back({v->ident[0], value});
      }
    }
    result = std::move(value);
    return true;
  }

  bool notAFunction(const Args* args, const Val* final) {
    // args still holds the command's first word, so a size above 1 means extra words. A piped
    // value counts too: {{.x | 3}} fails with "can't give argument to non-function 3".
    if ((args != nullptr && args->size() > 1) || final != nullptr) {
      return fail("can't give argument to non-function " + (args != nullptr ? (*args)[0]->str() : std::string()));
    }
    return true;
  }

  // `final` is the value piped in from the previous command, if any.
  bool evalCommand(const Val& dot, const CommandNode* cmd, const Val* final, Val& out) {
    // The command's first word decides. Fields, chains, identifiers, variables and parenthesized
    // pipelines handle their own arguments, while the remaining terms must stand alone.
    const Node* first = cmd->args[0];
    switch (first->type) {
      case NodeType::Field:
        return evalFieldNode(dot, static_cast<const FieldNode*>(first), &cmd->args, final, out);
      case NodeType::Chain:
        return evalChainNode(dot, static_cast<const ChainNode*>(first), &cmd->args, final, out);
      case NodeType::Identifier:
        return evalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, &cmd->args, final, out);
      case NodeType::Pipe:
        // Arguments are all inside the parentheses.
        if (!notAFunction(&cmd->args, final)) return false;
        return evalPipeline(dot, static_cast<const PipeNode*>(first), out);
      case NodeType::Variable:
        return evalVariableNode(static_cast<const VariableNode*>(first), &cmd->args, final, out);
      default:
        break;
    }
    at_ = first;
    if (!notAFunction(&cmd->args, final)) return false;
    switch (first->type) {
      case NodeType::Bool:
        out = Val::of(static_cast<const BoolNode*>(first)->value);
        return true;
      case NodeType::Dot:
        out = dot;
        return true;
      case NodeType::Nil:
        return fail("nil is not a command");
      case NodeType::Number:
        return idealConstant(static_cast<const NumberNode*>(first), out);
      case NodeType::String:
        out = Val::of(static_cast<const StringNode*>(first)->value);
        return true;
      default:
        return fail("can't evaluate command " + quote(first->str()));
    }
  }

  bool idealConstant(const NumberNode* n, Val& out) {
    at_ = n;
    // The parser leaves constant null for a literal that does not fit an int, so that case is
    // reported only when the literal is evaluated.
    if (n->constant.isNull()) return fail(std::string(n->text) + " overflows int");
    out = Val::of(n->constant);
    return true;
  }

  bool evalFieldNode(const Val& dot, const FieldNode* field, const Args* args, const Val* final, Val& out) {
    at_ = field;
    return evalFieldChain(dot, field->ident, 0, args, final, out);
  }

  bool evalChainNode(const Val& dot, const ChainNode* chain, const Args* args, const Val* final, Val& out) {
    at_ = chain;
    if (chain->node->type == NodeType::Nil) return fail("indirection through explicit nil in " + chain->str());
    Val receiver;
    // The head is evaluated as an ordinary argument, so any term, such as a parenthesized
    // pipeline, can lead the chain.
    if (!evalArg(dot, chain->node, false, receiver)) return false;
    return evalFieldChain(receiver, chain->field, 0, args, final, out);
  }

  bool evalVariableNode(const VariableNode* var, const Args* args, const Val* final, Val& out) {
    at_ = var;
    Val value;
    if (!varValue(var->ident[0], value)) return false;
    if (var->ident.size() == 1) {
      if (!notAFunction(args, final)) return false;
      out = std::move(value);
      return true;
    }
    // ident[0] is the variable's name, so the fields start at index 1, as in $x.a.b.
    return evalFieldChain(value, var->ident, 1, args, final, out);
  }

  // .X.Y.Z starting at ident[from]; only the last may get arguments.
  bool evalFieldChain(const Val& receiver, const std::vector<std::string>& ident, size_t from, const Args* args,
                      const Val* final, Val& out) {
    Val r = receiver;
    // The intermediate fields get no arguments. Only the last one receives args and final, which
    // evalField then rejects for a map member.
    for (size_t i = from; i + 1 < ident.size(); ++i) {
      Val next;
      if (!evalField(ident[i], nullptr, nullptr, r, next)) return false;
      r = std::move(next);
    }
    return evalField(ident.back(), args, final, r, out);
  }

  bool evalField(const std::string& name, const Args* args, const Val* final, const Val& receiver, Val& out) {
    // A missing value propagates as missing, so .a.b.c on an absent .a yields "<no value>" rather
    // than an error.
    if (!receiver.valid()) {
      out = Val();
      return true;
    }
    if (receiver.boxed() && receiver.isNull()) {
      return fail("nil pointer evaluating " + typeName(receiver) + "." + name);
    }
    Val r = receiver.unboxed();
    // A JSON object still in its text is looked up there without decoding. An absent member
    // becomes an invalid Val.
    if (const JsonView* j = r.json(); j != nullptr && j->isObject()) {
      if ((args != nullptr && args->size() > 1) || final != nullptr) {
        return fail(name + " is not a method but has arguments");
      }
      JsonView found = j->member(name);
      out = found.present() ? Val::jsonChild(found) : Val();
      return true;
    }
    if (r.value().isObject()) {
      if ((args != nullptr && args->size() > 1) || final != nullptr) {
        return fail(name + " is not a method but has arguments");
      }
      const Value* found = r.value().asObject().find(name);
      out = found != nullptr ? Val::child(r, *found) : Val();
      return true;
    }
    // Any other receiver, such as an array, string or number, has no fields.
    return fail("can't evaluate field " + name + " in type " + typeName(receiver));
  }

  // An argument of a function; `wantString` for printf's format.
  bool evalArg(const Val& dot, const Node* n, bool wantString, Val& out) {
    at_ = n;
    // Terms in the first switch compute a value that validate checks. Literals are left for the
    // second stage, which handles the string-wanted case itself.
    bool evaluated = true;
    switch (n->type) {
      case NodeType::Dot:
        out = dot;
        break;
      case NodeType::Nil:
        if (wantString) return fail("cannot assign nil to string");
        // nil as an argument becomes an invalid Val, and validate is skipped.
        out = Val();
        return true;
      case NodeType::Field:
        if (!evalFieldNode(dot, static_cast<const FieldNode*>(n), nullptr, nullptr, out)) return false;
        break;
      case NodeType::Variable:
        if (!evalVariableNode(static_cast<const VariableNode*>(n), nullptr, nullptr, out)) return false;
        break;
      case NodeType::Pipe:
        if (!evalPipeline(dot, static_cast<const PipeNode*>(n), out)) return false;
        break;
      case NodeType::Identifier: {
        const auto* id = static_cast<const IdentifierNode*>(n);
        if (!evalFunction(dot, id, id, nullptr, nullptr, out)) return false;
        break;
      }
      case NodeType::Chain:
        if (!evalChainNode(dot, static_cast<const ChainNode*>(n), nullptr, nullptr, out)) return false;
        break;
      default:
        evaluated = false;
        break;
    }
    if (evaluated) return validate(out, wantString);
    // When a string is wanted, a string literal is the only literal accepted.
    if (wantString) {
      if (n->type == NodeType::String) {
        out = Val::of(static_cast<const StringNode*>(n)->value);
        return true;
      }
      return fail("expected string; found " + n->str());
    }
    switch (n->type) {
      case NodeType::Bool:
        out = Val::of(static_cast<const BoolNode*>(n)->value);
        return true;
      case NodeType::Number:
        return idealConstant(static_cast<const NumberNode*>(n), out);
      case NodeType::String:
        out = Val::of(static_cast<const StringNode*>(n)->value);
        return true;
      default:
        return fail("can't handle assignment of " + n->str() + " to empty interface argument");
    }
  }

  // Does nothing unless a string is wanted. It then rejects missing values, boxed nulls and
  // non-strings, and unboxes a boxed string.
  bool validate(Val& v, bool wantString) {
    if (!wantString) return true;
    if (!v.valid()) return fail("invalid value; expected string");
    if (v.boxed()) {
      if (v.value().isNull()) return fail("wrong type for value; expected string; got interface {}");
      v = v.unboxed();
    }
    if (!v.value().isString()) return fail("wrong type for value; expected string; got " + typeName(v));
    return true;
  }

  bool evalFunction(const Val& dot, const IdentifierNode* id, const Node* node, const Args* args, const Val* final,
                    Val& out) {
    at_ = id;
    std::span<Node* const> argNodes;
    // args[0] is the function name itself, so the arguments start after it. A function used bare
    // as an argument has args null and gets none.
    if (args != nullptr) argNodes = std::span<Node* const>(args->data() + 1, args->size() - 1);
    // A caller function is used when the parser resolved the name to one; otherwise builtin
    // indexes the built-in table.
    if (id->func != nullptr) return callUser(dot, id, node, argNodes, final, out);
    return callBuiltin(dot, id, node, argNodes, final, out);
  }

  bool callUser(const Val& dot, const IdentifierNode* id, const Node* node, std::span<Node* const> argNodes,
                const Val* final, Val& out) {
    // Arguments become plain Values, with missing ones as a default Value(). A piped value goes
    // last.
    std::vector<Value> argv;
    argv.reserve(argNodes.size() + 1);
    for (const Node* a : argNodes) {
      Val v;
      if (!evalArg(dot, a, false, v)) return false;
      v = v.unboxed();
      argv.push_back(v.valid() ? v.value() : Value());
    }
    if (final != nullptr) argv.push_back(final->valid() ? final->value() : Value());
    // An empty std::function is reported instead of being called.
    if (!*id->func) {
      at_ = node;
      return fail("error calling " + id->ident + ": call of nil");
    }
    Result<Value> r = (*id->func)(argv);
    if (!r.ok()) {
      at_ = node;
      return fail("error calling " + id->ident + ": " + r.error().message());
    }
    out = Val::owned(std::move(r).value());
    return true;
  }

  bool callBuiltin(const Val& dot, const IdentifierNode* id, const Node* node, std::span<Node* const> argNodes,
                   const Val* final, Val& out) {
    const Builtin& b = builtinAt(id->builtin);
    const std::string& name = id->ident;
    // The arity counts the piped value, so {{.x | eq 1}} gives a builtin that takes exactly two
    // arguments two.
    size_t numIn = argNodes.size() + (final != nullptr ? 1 : 0);
    auto fixed = static_cast<size_t>(b.fixed);
    if (b.variadic && numIn < fixed) {
      return fail("wrong number of args for " + name + ": want at least " + std::to_string(fixed) + " got " +
                  std::to_string(argNodes.size()));
    }
    if (!b.variadic && numIn != fixed) {
      return fail("wrong number of args for " + name + ": want " + std::to_string(fixed) + " got " +
                  std::to_string(numIn));
    }
    // For and and or, arguments are evaluated until one decides, and that argument is returned.
    // Otherwise the last one is returned: for {{or .a .b}} with .a false, the result is .b
    // whatever its truth.
    if (b.fn == nullptr) {
      // and, or: evaluate only as far as needed.
      bool isOr = name == "or";
      Val v;
      for (const Node* a : argNodes) {
        if (!evalArg(dot, a, false, v)) return false;
        if (isTrue(v) == isOr) {
          out = std::move(v);
          return true;
        }
      }
      // The piped value is never tested for truth. It becomes the result whenever no earlier
      // argument decided.
      if (final != nullptr) v = *final;
      out = std::move(v);
      return true;
    }
    std::vector<Val> argv;
    argv.reserve(numIn);
    for (size_t i = 0; i < argNodes.size(); ++i) {
      Val v;
      // stringFirst makes the first argument, printf's format for example, go through validate as
      // a string.
      if (!evalArg(dot, argNodes[i], i == 0 && b.stringFirst, v)) return false;
      argv.push_back(v.unboxed());
    }
    if (final != nullptr) {
      Val v = *final;
      // When only a piped value is given, that value is the first argument and must be a string.
      if (argNodes.empty() && b.stringFirst && !validate(v, true)) return false;
      argv.push_back(v.unboxed());
    }
    std::string firstArg;
    // call gets a name for its messages: the first argument's text, or a description of the piped
    // value.
    if (name == "call") firstArg = calleeName(argNodes, final);
    Result<Val> r = b.fn(argv, firstArg);
    if (!r.ok()) {
      at_ = node;
      return fail("error calling " + name + ": " + r.error().message());
    }
    out = std::move(r).value();
    return true;
  }

  static std::string calleeName(std::span<Node* const> argNodes, const Val* final) {
    if (!argNodes.empty()) return argNodes[0]->str();
    if (final == nullptr || !final->valid()) return "<invalid Value>";
    if (final->value().isString()) return std::string(final->value().asString());
    return "<" + typeName(*final) + " Value>";
  }

  // The Parsed must outlive the Exec: tree pointers, nodes and variable names all point into it.
  const Parsed& p_;
  std::string& out_;
  size_t maxOutput_;
  StackGuard guard_;
  const Tree* tmpl_ = nullptr;
  // The node whose position and text error messages report, set as evaluation moves through the
  // tree.
  const Node* at_ = nullptr;
  std::vector<Var> vars_;
  // Lookups stop at this index, hiding the variables below it from the current template.
  size_t varBase_ = 0;  // variables below belong to calling templates
  // The nesting of template calls, compared against kMaxTemplateDepth before each call.
  int depth_ = 0;
  Error err_;
};

Result<std::string> run(const Parsed& parsed, const Val& data, size_t maxOutput) {
  auto it = parsed.trees.find(parsed.name);
  // A missing top-level tree, or one with no root, is an error before anything is written.
  if (it == parsed.trees.end() || it->second.root == nullptr) {
    return Error::msg("template: " + parsed.name + ": " + quote(parsed.name) + " is an incomplete or empty template");
  }
  std::string out;
  Exec exec(parsed, out, maxOutput);
  ZCHECK(exec.run(it->second, data));
  return out;
}

}  // namespace

// Both entry points share run, differing only in how the data becomes the initial dot.
Result<std::string> execute(const Parsed& parsed, const Value& data, size_t maxOutput) {
  return run(parsed, Val::of(data), maxOutput);
}

Result<std::string> execute(const Parsed& parsed, JsonView data, size_t maxOutput) {
  return run(parsed, Val::ofJson(data), maxOutput);
}

}  // namespace zelvan::formats::tmpl
