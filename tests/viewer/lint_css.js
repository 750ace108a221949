// node lint_css.js FILE.css: parses the style sheet and checks each
// declaration against the properties and values CSS defines (css-tree's
// lexer). Custom properties and values that use var() cannot be checked
// that way and are left alone. Prints FILE:LINE: problem for each; exits 1
// when there is any.
'use strict';

const fs = require('fs');
const csstree = require('css-tree');

const file = process.argv[2];
const text = fs.readFileSync(file, 'utf8');
const problems = [];
const tree = csstree.parse(text, {
  positions: true,
  onParseError: function (error) { problems.push(error.line + ': ' + error.message); }
});
csstree.walk(tree, {
  visit: 'Declaration',
  enter: function (node) {
    if (node.property.startsWith('--')) return;
    let usesVar = false;
    csstree.walk(node.value, function (child) {
      if (child.type === 'Function' && child.name === 'var') usesVar = true;
    });
    if (usesVar) return;
    const match = csstree.lexer.matchDeclaration(node);
    if (match.error) {
      problems.push(node.loc.start.line + ': ' + node.property + ': ' +
        match.error.message.split('\n')[0]);
    }
  }
});
for (const problem of problems) console.log(file + ':' + problem);
process.exit(problems.length ? 1 : 0);
