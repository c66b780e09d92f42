.pragma library

// The first item at or below root, depth first, for which test holds; null
// when there is none.
function find(root, test) {
    if (!root)
        return null;
    if (test(root))
        return root;
    for (let i = 0; i < root.children.length; ++i) {
        const found = find(root.children[i], test);
        if (found)
            return found;
    }
    return null;
}

function byText(root, text) {
    return find(root, item => item.text === text);
}
